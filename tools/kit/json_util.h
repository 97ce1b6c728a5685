// Reading the kit's JSON descriptions with errors that say where: the byte position for syntax,
// the path of the value ("objects[2].keys.x[0]") for content.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "kit/error.h"

namespace kit {

using Json = nlohmann::json;

// Comments in the file are accepted and skipped. Syntax errors and oversized numbers come out as
// Error.
Json ParseJsonFile(const std::string& path);

// A value together with the place it was found. It holds references, so the file name and the
// parsed document must outlive it and everything indexed from it; only the path is its own copy.
struct JsonAt {
  const std::string& file;
  const Json& value;
  std::string path;

  // Test optional fields with Has first: for a missing key, at() throws the library's own
  // exception, which carries neither file nor path.
  JsonAt operator[](const std::string& key) const { return {file, value.at(key), path.empty() ? key : path + "." + key}; }
  JsonAt operator[](size_t i) const { return {file, value.at(i), path + "[" + std::to_string(i) + "]"}; }
  bool Has(const std::string& key) const { return value.is_object() && value.contains(key); }
  size_t size() const { return value.size(); }
  [[noreturn]] void Fail(const std::string& message) const { FailAt(file, path.empty() ? "top level" : path, message); }

  double Number() const {
    if (!value.is_number()) Fail("needs a number");
    return value.get<double>();
  }
  double Number(double lo, double hi) const {
    const double v = Number();
    // Both limits are allowed. The negated form would also refuse a NaN, which compares false with
    // everything.
    if (!(v >= lo && v <= hi)) Fail("must lie between " + Trim(lo) + " and " + Trim(hi));
    return v;
  }
  int64_t Integer(int64_t lo, int64_t hi) const {
    // The test is on how the number was written: 3 passes, 3.0 is stored as floating point and is
    // refused.
    if (!value.is_number_integer()) Fail("needs a whole number");
    const int64_t v = value.get<int64_t>();
    if (v < lo || v > hi) Fail("must lie between " + std::to_string(lo) + " and " + std::to_string(hi));
    return v;
  }
  std::string String() const {
    if (!value.is_string()) Fail("needs a string");
    return value.get<std::string>();
  }
  bool Bool() const {
    if (value.is_boolean()) return value.get<bool>();
    // Numbers are taken as well: 0 is false, anything else is true.
    if (value.is_number()) return value.get<double>() != 0;
    Fail("needs true or false");
  }
  const Json& Array() const {
    if (!value.is_array()) Fail("needs a list");
    return value;
  }
  const Json& Object() const {
    if (!value.is_object()) Fail("needs an object");
    return value;
  }
  // Refuses keys outside `known`, so that a misspelt field does not pass silently.
  void OnlyKeys(std::initializer_list<const char*> known) const;

  static std::string Trim(double v);
};

}  // namespace kit

/*
 * Parses a JSON file into a value and gives syntax errors a line and column, then supplies the
 * larger checks behind JsonAt. Failures leave as the kit's Error, through FailAt or Fail, so
 * callers need not know the library's parse exceptions.
 */
#include "kit/json_util.h"

#include <cstring>
#include <sstream>

namespace kit {

Json ParseJsonFile(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFile(path);
  try {
    return Json::parse(bytes.begin(), bytes.end(), nullptr, true, true);
  } catch (const Json::parse_error& e) {
    // Line and column of the byte where parsing stopped.
    size_t line = 1, column = 1;
    // The byte position counts from 1, so the loop walks only the bytes before it. Stopping at
    // byte 5 of "{\n  x" passes four bytes and gives 2:3.
    for (size_t i = 0; i + 1 < e.byte && i < bytes.size(); ++i) {
      if (bytes[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    std::string what = e.what();
    const size_t colon = what.rfind(": ");
    FailAt(path, std::to_string(line) + ":" + std::to_string(column),
           "JSON syntax error" + (colon == std::string::npos ? std::string() : what.substr(colon)));
  } catch (const Json::out_of_range&) {
    // A number beyond what a double holds, such as 1e999.
    Fail(path, "a number in the JSON is too large");
  }
}

void JsonAt::OnlyKeys(std::initializer_list<const char*> known) const {
  Object();
  for (auto it = value.begin(); it != value.end(); ++it) {
    bool ok = false;
    for (const char* k : known) ok = ok || it.key() == k;
    if (!ok) FailAt(file, path.empty() ? it.key() : path + "." + it.key(), "unknown field");
  }
}

// Stream output drops trailing zeros: 0.5 stays "0.5", where to_string would give "0.500000".
std::string JsonAt::Trim(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

}  // namespace kit

// Little-endian byte output and input for the kit's writers and dumpers.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kit {

struct ByteWriter {
  std::vector<uint8_t> bytes;

  void U8(uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); }
  void U16(uint32_t v) {
    U8(v);
    U8(v >> 8);
  }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) U8(v >> (8 * i));
  }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  // A wide value as its high word then its low word.
  void Wide(int64_t v) {
    I32(static_cast<int32_t>(static_cast<uint64_t>(v) >> 32));
    U32(static_cast<uint32_t>(static_cast<uint64_t>(v)));
  }
  void Raw(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + n);
  }
  void Raw(const std::vector<uint8_t>& v) { bytes.insert(bytes.end(), v.begin(), v.end()); }
  // Text padded (or cut) to exactly n bytes.
  void Text(const std::string& s, size_t n, char pad = 0) {
    for (size_t i = 0; i < n; ++i) U8(i < s.size() ? static_cast<uint8_t>(s[i]) : static_cast<uint8_t>(pad));
  }
  void Align(size_t to) {
    while (bytes.size() % to) U8(0);
  }
  size_t size() const { return bytes.size(); }
  // Patches a u32 written earlier.
  void PatchU32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  // One chunk: tag, size and data.
  void Chunk(uint32_t tag, const std::vector<uint8_t>& data) {
    U32(tag);
    U32(static_cast<uint32_t>(data.size()));
    Raw(data);
  }
};

// Reads little-endian fields and says where it ran out, for the dumpers.
struct ByteReader {
  const std::vector<uint8_t>& bytes;
  size_t pos = 0;
  size_t end;
  explicit ByteReader(const std::vector<uint8_t>& b, size_t from = 0, size_t to = SIZE_MAX)
      : bytes(b), pos(from), end(to > b.size() ? b.size() : to) {}

  size_t left() const { return pos < end ? end - pos : 0; }
  bool Has(size_t n) const { return left() >= n; }
  uint32_t U8() { return Has(1) ? bytes[pos++] : (pos = end, 0u); }
  uint32_t U16() {
    if (!Has(2)) return pos = end, 0u;
    uint32_t v = bytes[pos] | bytes[pos + 1] << 8;
    pos += 2;
    return v;
  }
  uint32_t U32() {
    if (!Has(4)) return pos = end, 0u;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes[pos + i]) << (8 * i);
    pos += 4;
    return v;
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  int64_t Wide() {
    const uint64_t high = U32();
    const uint64_t low = U32();
    return static_cast<int64_t>(high << 32 | low);
  }
  void Skip(size_t n) { pos = n > left() ? end : pos + n; }
};

inline std::string TagText(uint32_t tag) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>(tag >> (8 * i));
    s += (c >= 32 && c < 127) ? c : '?';
  }
  return s;
}

}  // namespace kit

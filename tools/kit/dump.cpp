/*
 * Turns a file in one of the kit's formats, or a program with an archive behind its image, into a
 * readable listing and a list of problems. DumpBytes asks Detect for the format and hands the
 * bytes to the matching dumper, which writes into a shared Out. Object, scene and keyframe files
 * are first split by Chunks and then read one chunk at a time; textures and modules are read from
 * front to back. A program goes back through DumpBytes once per archive member. ByteReader returns
 * zeros once its range is used up, so a truncated chunk still gives a listing.
 */
#include "kit/dump.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <set>

#include "kit/archive_writer.h"
#include "kit/bytes.h"
#include "kit/error.h"
#include "kit/module.h"
#include "music/module_format.h"
#include "scene/keyframe_format.h"
#include "scene/object_format.h"
#include "scene/scene_format.h"
#include "scene/texture_format.h"

namespace kit {

namespace {

// Collects the result while a dumper runs. Problems go both into the text, at the point where they
// were found, and into r.problems, whose size later decides the exit code.
struct Out {
  DumpResult r;
  // Selects the long listing with a line per record. Without it the dumpers keep to headers,
  // totals and the checks made outside the full-only parts.
  bool full;
  // Formats into a fixed buffer, so a line is cut after 511 characters. The attribute counts the
  // hidden this pointer as argument 1, which makes the format argument 2 and the values start at
  // 3.
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    r.text += buffer;
    r.text += '\n';
  }
  // Takes a finished string and has no length limit, unlike Line.
  void Problem(const std::string& p) {
    r.problems.push_back(p);
    r.text += "  ! " + p + "\n";
  }
};

// Converts 16.16 fixed point to a double: 0x18000 is 98304, and 98304 / 65536 gives 1.5.
double Fx(int32_t v) { return v / 65536.0; }

// Takes what follows the last dot, in lower case, so "A.B.TEX" gives "tex" and a name without a
// dot gives an empty string. The cast to unsigned char is needed because std::tolower is undefined
// for negative char values.
std::string Extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  std::string e = dot == std::string::npos ? "" : name.substr(dot + 1);
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// The data field is the payload's offset from the start of the whole file, and size has already
// been cut to what the file holds, so data + size stays within the file.
struct ChunkInfo {
  uint32_t tag, size;
  size_t data;
};

// Walks the tag and size headers without looking into the payloads. Even a chunk of size 0 moves
// the reader 8 bytes on, so the loop ends on any input. Fewer than 8 bytes left over cannot form a
// header and are noted, but do not count as a problem.
std::vector<ChunkInfo> Chunks(const std::vector<uint8_t>& b, Out& out) {
  std::vector<ChunkInfo> chunks;
  ByteReader r(b);
  while (r.left() >= 8) {
    const size_t at = r.pos;
    const uint32_t tag = r.U32(), size = r.U32();
    chunks.push_back({tag, size, r.pos});
    if (size > r.left()) {
      out.Problem("chunk " + TagText(tag) + " at byte " + std::to_string(at) + " claims " + std::to_string(size) +
                  " bytes, " + std::to_string(r.left()) + " remain");
      // With a claimed size of 100 and 40 bytes left, the chunk is kept with size 40. The dumpers
      // can then build a reader from it without checking again, and the Skip below lands on the
      // end of the file.
      chunks.back().size = static_cast<uint32_t>(r.left());
    }
    r.Skip(chunks.back().size);
  }
  if (r.left()) out.Line("  (%zu bytes after the last chunk are ignored)", r.left());
  return chunks;
}

// Names bits 0 to 5 in ascending order, joined by plus signs: 5 gives "textured+outline", 0 gives
// "flat". Higher bits are lumped together as "unknown bits".
std::string FlagNames(uint32_t f) {
  static const char* names[] = {"textured", "alpha", "outline", "magnified", "gouraud", "envmap"};
  std::string s;
  for (int i = 0; i < 6; ++i)
    if (f & (1u << i)) s += (s.empty() ? "" : "+") + std::string(names[i]);
  if (f & ~0x3Fu) s += (s.empty() ? "" : "+") + std::string("unknown bits");
  return s.empty() ? "flat" : s;
}

void DumpObject(const std::vector<uint8_t>& b, Out& out) {
  using namespace object_format;
  out.Line("object file");
  // Record counts from the chunks seen so far. Polygon indices are checked against them, so a
  // chunk of points or normals that follows the polygons leaves its count at 0 during that check.
  uint32_t points = 0, normals = 0, tex = 0;
  bool sawTex = false, sawPolys = false;
  for (const ChunkInfo& c : Chunks(b, out)) {
    ByteReader r(b, c.data, c.data + c.size);
    const std::string tag = TagText(c.tag);
    // Points, normals and texture coordinates share a record of three 32-bit words, 12 bytes. For
    // texture coordinates the third word is read to stay in step but not printed.
    uint32_t record = c.tag == kTagPolygons ? kPolygonSize : 12;
    const bool known = c.tag == kTagPoints || c.tag == kTagNormals || c.tag == kTagTexCoords || c.tag == kTagPolygons;
    if (!known) {
      out.Line("  %s: %u bytes, skipped", tag.c_str(), c.size);
      continue;
    }
    // Integer division drops an incomplete last record, so the loops below read whole records
    // only; the remainder is reported separately.
    const uint32_t n = c.size / record;
    out.Line("  %s: %u records", tag.c_str(), n);
    if (c.size % record) out.Problem(tag + " size " + std::to_string(c.size) + " is not a multiple of " + std::to_string(record));
    if (c.tag == kTagPoints) points = n;
    if (c.tag == kTagNormals) normals = n;
    if (c.tag == kTagTexCoords) tex = n, sawTex = true;
    if (c.tag != kTagPolygons) {
      // The loop runs only for a full listing, and the length check on normals runs with it.
      for (uint32_t i = 0; i < n && out.full; ++i) {
        const int32_t x = r.I32(), y = r.I32(), z = r.I32();
        if (c.tag == kTagTexCoords)
          out.Line("    %u: u %.4f v %.4f", i, Fx(x), Fx(y));
        else
          out.Line("    %u: %.4f %.4f %.4f", i, Fx(x), Fx(y), Fx(z));
        if (c.tag == kTagNormals) {
          // Compares the squared length, which saves a square root. The margin absorbs fixed-point
          // rounding: a normal of (65539, 0, 0) squares to about 1.00009 and passes, while (65540,
          // 0, 0) gives about 1.00012 and is reported.
          const double len2 = Fx(x) * Fx(x) + Fx(y) * Fx(y) + Fx(z) * Fx(z);
          if (len2 > 1.0 + 1e-4) out.Problem("normal " + std::to_string(i) + " is longer than 1.0");
        }
      }
      continue;
    }
    sawPolys = true;
    // A note, not a problem, since polygons without a texture do not need coordinates. A textured
    // one that does need them is caught by the index check below, where the count is still 0.
    if (!sawTex) out.Line("  (no ATRS before PLYS: texture coordinates are absent)");
    // Counts how often each edge index is named within this chunk. The map is ordered, so its last
    // key is the highest index.
    std::map<int32_t, int> edgeUse;
    // Unlike the loop above, this one runs in summary mode too, because the index checks and the
    // edge statistics depend on it.
    for (uint32_t i = 0; i < n; ++i) {
      // The reads have to follow the record's layout: four groups of three indices, then texture,
      // colour and flags, 15 words in all. A change in order or number would shift the fields of
      // the polygons after it.
      int32_t p[3], nm[3], t[3], e[3];
      for (auto& v : p) v = r.I32();
      for (auto& v : nm) v = r.I32();
      for (auto& v : t) v = r.I32();
      for (auto& v : e) v = r.I32();
      const uint32_t texture = r.U32();
      // Red sits in the lowest byte, so the value 0x00332211 is printed as rgb 112233.
      const uint32_t colour = r.U32();
      const uint32_t flags = r.U32();
      if (out.full)
        out.Line("    %u: points %d %d %d normals %d %d %d tex %d %d %d edges %d %d %d texture %u rgb %02x%02x%02x %s", i, p[0],
                 p[1], p[2], nm[0], nm[1], nm[2], t[0], t[1], t[2], e[0], e[1], e[2], texture, colour & 0xFF,
                 (colour >> 8) & 0xFF, (colour >> 16) & 0xFF, FlagNames(flags).c_str());
      for (int k = 0; k < 3; ++k) {
        if (p[k] < 0 || static_cast<uint32_t>(p[k]) >= points) out.Problem("polygon " + std::to_string(i) + " names point " + std::to_string(p[k]) + " of " + std::to_string(points));
        if (nm[k] < 0 || static_cast<uint32_t>(nm[k]) >= normals) out.Problem("polygon " + std::to_string(i) + " names normal " + std::to_string(nm[k]) + " of " + std::to_string(normals));
        if ((flags & PolyTextured) && !(flags & PolyEnvMap) && (t[k] < 0 || static_cast<uint32_t>(t[k]) >= tex))
          out.Problem("textured polygon " + std::to_string(i) + " names texture coordinate " + std::to_string(t[k]) + " of " + std::to_string(tex));
        if (e[k] != kNoEdge) ++edgeUse[e[k]];
        if (e[k] < kNoEdge) out.Problem("polygon " + std::to_string(i) + " has edge index " + std::to_string(e[k]));
      }
      if ((flags & PolyTextureAlpha) && !(flags & PolyTextured)) out.Problem("polygon " + std::to_string(i) + " has alpha without texture");
    }
    // Indices are dense when the number of distinct ones equals the highest plus one. Edges 0, 1
    // and 3 give 4 against 3 named, so a gap is reported.
    const int32_t edges = edgeUse.empty() ? 0 : edgeUse.rbegin()->first + 1;
    int lonely = 0;
    for (const auto& [e, uses] : edgeUse) lonely += uses == 1;
    out.Line("  %d edges (%zu named, %d by one polygon only)", edges, edgeUse.size(), lonely);
    if (static_cast<int32_t>(edgeUse.size()) != edges) out.Problem("edge indices are not dense");
  }
  if (!sawPolys) out.Line("  no polygons");
}

void DumpScene(const std::vector<uint8_t>& b, Out& out) {
  using namespace scene_format;
  out.Line("scene file");
  // Stays -1 until an object list has been read, which lets the camera branch tell a missing list
  // from an empty one.
  int32_t objects = -1;
  for (const ChunkInfo& c : Chunks(b, out)) {
    ByteReader r(b, c.data, c.data + c.size);
    if (c.tag == kTagObjects) {
      objects = static_cast<int32_t>(c.size / kObjectSize);
      out.Line("  LOAD: %d objects", objects);
      if (c.size % kObjectSize) out.Problem("LOAD size is not a multiple of 16");
      for (int32_t i = 0; i < objects; ++i) {
        const int32_t parent = r.I32();
        const int32_t hide = r.I32();
        std::string name;
        for (uint32_t k = 0; k < kNameChars; ++k) {
          const char ch = static_cast<char>(r.U8());
          if (ch == 0) {
            // The name field has a fixed width, so the bytes after the terminator are skipped to
            // reach the next record. A name that fills the field has no terminator and ends with
            // the loop.
            r.Skip(kNameChars - k - 1);
            break;
          }
          name += ch;
        }
        out.Line("    %d: %-8s parent %d hide %.4f -> objects/%s.3do", i, name.c_str(), parent, Fx(hide), name.c_str());
        // A parent has to have a lower index than its child, so an object that names itself is
        // reported as well: object 2 may have parent 0 or 1, but not 2.
        if (parent >= i) out.Problem("object " + std::to_string(i) + " has parent " + std::to_string(parent) + ", which does not come before it");
        if (name.empty()) out.Problem("object " + std::to_string(i) + " has no name");
      }
    } else if (c.tag == kTagLights) {
      const uint32_t n = c.size / kLightSize;
      out.Line("  LGHT: %u lights", n);
      if (c.size % kLightSize) out.Problem("LGHT size is not a multiple of 24");
      for (uint32_t i = 0; i < n; ++i) {
        r.Skip(8);
        // The bytes are stored blue first and printed red first. Declarators in one declaration
        // are evaluated from left to right, so these reads follow the file's order.
        const uint32_t blue = r.U8(), green = r.U8(), red = r.U8(), level = r.U8();
        r.Skip(kLightExtraSize);
        out.Line("    %u: rgb %02x%02x%02x level %u", i, red, green, blue, level);
      }
    } else if (c.tag == kTagCamera) {
      // A wrong size does not stop the reading. Fields beyond a short chunk come out as 0 in the
      // line below.
      if (c.size != kCameraSize) out.Problem("CMRA size " + std::to_string(c.size) + " is not 40");
      if (objects < 0) out.Problem("CMRA comes before LOAD");
      const int32_t parent = r.I32();
      r.Skip(4);
      const int32_t lens = r.I32();
      const uint32_t ab = r.U8(), ag = r.U8(), ar = r.U8(), alevel = r.U8();
      r.Skip(12);
      const int32_t fade = r.I32();
      r.Skip(4);
      const uint32_t fb = r.U8(), fg = r.U8(), fr = r.U8();
      out.Line("  CMRA: parent %d lens %.4f ambient rgb %02x%02x%02x level %u fade %.4f to rgb %02x%02x%02x", parent, Fx(lens),
               ar, ag, ab, alevel, Fx(fade), fr, fg, fb);
      if (parent >= objects && parent != kNoParent) out.Problem("camera parent " + std::to_string(parent) + " is not an object");
    } else {
      out.Line("  %s: %u bytes, skipped", TagText(c.tag).c_str(), c.size);
    }
  }
}

void DumpKeyframes(const std::vector<uint8_t>& b, Out& out) {
  using namespace keyframe_format;
  out.Line("keyframe file");
  for (const ChunkInfo& c : Chunks(b, out)) {
    ByteReader r(b, c.data, c.data + c.size);
    if (c.tag == kTagKeys) {
      const uint32_t frames = r.U32();
      const int32_t rate = r.I32();
      const uint32_t flags = r.U32(), tracks = r.U32();
      out.Line("  KEYS: %u frames (%.2f s), rate %.2f, flags %u%s, %u tracks", frames, frames / 70.0, Fx(rate), flags,
               flags & kFlagLoop ? " (loops)" : "", tracks);
      // The test on r.left() keeps a damaged count, which can be as high as 4294967295, from
      // looping long after the chunk is used up. The segment, envelope and key loops do the same.
      for (uint32_t t = 0; t < tracks && r.left(); ++t) {
        int32_t high[kChannels];
        for (auto& h : high) h = r.I32();
        // A block of wide values stores its nine high words first and then its nine low words. The
        // high words are the 16.16 values worth showing, so the low ones are passed over.
        r.Skip(4 * kChannels);
        const uint32_t segs = r.U32();
        uint64_t total = 0;
        std::set<uint32_t> orders;
        for (uint32_t s = 0; s < segs && r.left(); ++s) {
          const uint32_t f = r.U32(), order = r.U32();
          // Summed in 64 bits, because damaged 32-bit lengths could overflow a 32-bit total.
          total += f;
          orders.insert(order);
          // The order tells how many difference blocks follow, so it must be checked before it is
          // used as a length. With an invalid one the start of the next segment cannot be known,
          // and the track's loop ends.
          if (order > kMaxOrder) {
            out.Problem("track " + std::to_string(t) + " segment " + std::to_string(s) + " has order " + std::to_string(order));
            break;
          }
          // An order-3 segment carries three blocks, an order-0 segment none.
          r.Skip(order * kChannelBlockSize);
          if (f == 0) out.Problem("track " + std::to_string(t) + " segment " + std::to_string(s) + " lasts 0 frames (it never ends)");
        }
        out.Line("    track %u: start %.4f %.4f %.4f  angles %.4f %.4f %.4f  scale %.4f %.4f %.4f; %u segments over %" PRIu64 " frames",
                 t, Fx(high[0]), Fx(high[1]), Fx(high[2]), Fx(high[3]), Fx(high[4]), Fx(high[5]), Fx(high[6]), Fx(high[7]), Fx(high[8]), segs, total);
      }
      if (r.pos != c.data + c.size) out.Problem("KEYS holds " + std::to_string(c.data + c.size - r.pos) + " bytes more or less than its tracks");
    } else if (c.tag == kTagEnvelopes) {
      const uint32_t n = r.U32();
      out.Line("  ENVL: %u envelopes", n);
      static const char* targets[] = {"hide of object", "intensity of light", "ambient level", "reserved 2", "reserved 3", "fade level", "reserved 4"};
      for (uint32_t e = 0; e < n && r.left(); ++e) {
        const int32_t target = r.I32(), index = r.I32();
        r.Skip(4);
        // The wide value's high word is the 16.16 start value, which is why only initial >> 32 is
        // printed.
        const int64_t initial = r.Wide();
        const uint32_t keys = r.U32();
        uint64_t total = 0;
        for (uint32_t k = 0; k < keys && r.left(); ++k) {
          total += r.U32();
          // Three wide differences of 8 bytes each follow the key's length.
          r.Skip(24);
        }
        out.Line("    envelope %u: %s %d, start %.4f, %u keys over %" PRIu64 " frames", e,
                 target >= 0 && target <= 6 ? targets[target] : "unknown target", index, Fx(static_cast<int32_t>(initial >> 32)), keys, total);
        if (target < 0 || target > 6) out.Problem("envelope " + std::to_string(e) + " has target " + std::to_string(target));
      }
      if (r.pos != c.data + c.size) out.Problem("ENVL holds more or fewer bytes than its envelopes");
    } else {
      out.Line("  %s: %u bytes, skipped", TagText(c.tag).c_str(), c.size);
    }
  }
}

void DumpTextures(const std::vector<uint8_t>& b, Out& out) {
  using namespace texture_format;
  out.Line("texture file");
  ByteReader r(b);
  const uint32_t tag1 = r.U32();
  r.U32();
  const uint32_t count = r.U32();
  // The count comes from the file, so the whole directory is checked for room before an entry is
  // read. Widening to size_t comes before the multiplication, which keeps a huge count from
  // wrapping in 32 bits.
  if (!r.Has(static_cast<size_t>(count) * kEntrySize)) {
    out.Problem("the directory of " + std::to_string(count) + " entries runs past the end of the file");
    return;
  }
  std::vector<std::pair<uint32_t, uint32_t>> entries;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t offset = r.U32(), size = r.U32();
    entries.emplace_back(offset, size);
  }
  // The atlas header follows directly after the last directory entry, so it can be read only once
  // all entries have been consumed.
  const uint32_t tag2 = r.U32(), atlas = r.U32();
  out.Line("  %s: %u textures; %s: atlas of %u bytes (%u rows)", TagText(tag1).c_str(), count, TagText(tag2).c_str(), atlas, atlas / kRowBytes);
  if (atlas > r.left()) out.Problem("the atlas claims " + std::to_string(atlas) + " bytes, " + std::to_string(r.left()) + " remain");
  std::vector<std::pair<uint32_t, uint32_t>> cells;  // (x, y) of every 32x32 cell in use, for overlaps
  // One entry per texel already claimed by a texture, as column and row.
  std::set<std::pair<uint32_t, uint32_t>> used;
  for (uint32_t i = 0; i < count; ++i) {
    const auto [offset, size] = entries[i];
    // Turns a byte offset into the atlas into a position: 3 * kRowBytes + 5 * kTexelSize becomes
    // column 5, row 3.
    const uint32_t x = (offset % kRowBytes) / kTexelSize, y = offset / kRowBytes;
    out.Line("    %u: %ux%u at column %u row %u", i, size, size, x, y);
    // A power of two shares no bits with the number below it: 64 & 63 is 0, but 48 & 47 is 32 and
    // is reported. Zero would pass that test, so it is tested on its own.
    if (size == 0 || (size & (size - 1)) || size > kMaxTextureSize) out.Problem("texture " + std::to_string(i) + " has size " + std::to_string(size));
    if (offset % kTexelSize) out.Problem("texture " + std::to_string(i) + " does not start on a texel");
    if (x + size > kAtlasWidth) out.Problem("texture " + std::to_string(i) + " runs past the atlas's right edge");
    if (static_cast<uint64_t>(y + size) * kRowBytes > atlas) out.Problem("texture " + std::to_string(i) + " runs past the atlas's end");
    // The size limit is part of the condition so that a damaged entry cannot fill the set with a
    // huge square of texels.
    for (uint32_t v = y; v < y + size && size <= kMaxTextureSize; ++v)
      for (uint32_t u = x; u < x + size; ++u)
        if (!used.insert({u, v}).second) {
          out.Problem("texture " + std::to_string(i) + " overlaps another");
          // Ends the outer loop as well as the inner one, so a texture is reported at most once
          // for overlapping.
          v = y + size;
          break;
        }
  }
}

// Follows the module in file order: header, event stream, then the instrument, sample setting,
// envelope and sample records. Where a part starts depends on the lengths before it, so a size
// that does not fit ends the dump early.
void DumpModule(const std::vector<uint8_t>& b, Out& out) {
  namespace mf = module_file;
  out.Line("music module");
  ByteReader r(b, 4);
  const uint32_t headerSize = r.U32();
  if (headerSize < mf::kMinimumHeaderSize || 4 + static_cast<uint64_t>(headerSize) > b.size()) {
    out.Problem("header size " + std::to_string(headerSize) + " does not fit");
    return;
  }
  // The title is a field of 32 bytes at offset 8, filled up with zeros or spaces that are trimmed
  // from the end.
  std::string title(b.begin() + 8, b.begin() + 40);
  while (!title.empty() && (title.back() == 0 || title.back() == ' ')) title.pop_back();
  ByteReader h(b, 40);
  const uint32_t format = h.U16(), channels = h.U16(), instruments = h.U16(), settings = h.U16(), samples = h.U16(),
                 envelopes = h.U16(), rate = h.U16();
  h.U16();
  const uint32_t streamLength = h.U32(), start = h.U32();
  out.Line("  \"%s\" format %04x, %u channels, %u instruments, %u sample settings, %u envelopes, %u samples, tick word %u",
           title.c_str(), format, channels, instruments, settings, envelopes, samples, rate);
  // The header size is counted from byte 4, just after the magic, and includes its own four bytes.
  const size_t streamAt = 4 + headerSize;
  if (streamAt + static_cast<uint64_t>(streamLength) > b.size()) {
    out.Problem("the event stream of " + std::to_string(streamLength) + " bytes runs past the end of the file");
    return;
  }
  const std::vector<uint8_t> stream(b.begin() + static_cast<long>(streamAt), b.begin() + static_cast<long>(streamAt + streamLength));
  std::string fault;
  // The start offset comes from the file, so it is limited to the stream's length; a larger one
  // gives an empty stream instead of an invalid iterator.
  std::vector<uint8_t> fromStart(stream.begin() + std::min<size_t>(start, stream.size()), stream.end());
  const auto groups = WalkStream(fromStart, channels, &fault);
  size_t events = 0, notes = 0, empty = 0;
  for (const auto& g : groups) {
    events += g.events.size();
    empty += g.events.empty();
    for (const auto& e : g.events) notes += (e[0] & mf::kCommandMask) == static_cast<uint8_t>(mf::EventCommand::NoteOn);
  }
  out.Line("  stream: %u bytes from offset %u, %zu groups (%zu empty), %zu events, %zu notes, ends on tick %u (%.2f s)",
           streamLength, start, groups.size(), empty, events, notes, groups.empty() ? 0 : groups.back().tick,
           groups.empty() ? 0.0 : groups.back().tick / 70.0);
  if (!fault.empty()) out.Problem(fault);
  if (out.full) {
    static const std::map<uint8_t, const char*> names = {{0x00, "SetVolume"}, {0x04, "VolumeSlide"}, {0x20, "SetPan"},
                                                         {0x60, "SetStereoOffset"}, {0x80, "NoteOn"}, {0x84, "NoteOnRelative"},
                                                         {0xB4, "PitchBend"}, {0xB8, "SetInstrument"}, {0xBC, "SetPosition"},
                                                         {0xE4, "EndOfSong"}, {0xFC, "KeyOff"}};
    for (const auto& g : groups) {
      if (g.events.empty()) continue;
      std::string line = "    tick " + std::to_string(g.tick) + ":";
      for (const auto& e : g.events) {
        auto it = names.find(e[0] & mf::kCommandMask);
        char buf[64];
        // The parameter is one byte, or two with the low byte first when the event has a fourth
        // byte: 0x34 then 0x12 gives 0x1234.
        int32_t p = e[2] | (e.size() > 3 ? e[3] << 8 : 0);
        // Slides and bends are signed.
        const uint8_t command = e[0] & mf::kCommandMask;
        if (command == static_cast<uint8_t>(mf::EventCommand::VolumeSlide)) p = static_cast<int8_t>(e[2]);
        // Bytes 0x00 and 0xFF combine to 0xFF00, which as a signed 16-bit value is a bend of -256.
        if (command == static_cast<uint8_t>(mf::EventCommand::PitchBend) && e.size() > 3) p = static_cast<int16_t>(p);
        std::snprintf(buf, sizeof buf, " %s(%u,%d)", it == names.end() ? "?" : it->second, e[1], p);
        line += buf;
      }
      // Appended directly, because a tick with many events can outgrow the buffer in Line and
      // would be cut.
      out.r.text += line + "\n";
    }
  }
  // Records, each checked against the file and the counts.
  size_t pos = streamAt + streamLength;
  // Checks the record at pos, sets body to the first byte after its prefix and moves pos to the
  // record's end. On failure pos stays where it is and the caller returns, since later records can
  // be found only through this one's size. Messages count from 1, as the numbers that refer to
  // records do.
  auto record = [&](const char* kind, uint32_t i, uint32_t minBody, size_t& body, uint32_t& size) -> bool {
    if (pos + 4 > b.size()) {
      out.Problem(std::string(kind) + " " + std::to_string(i + 1) + " lies past the end of the file");
      return false;
    }
    ByteReader rr(b, pos);
    size = rr.U32();
    if (size < mf::kRecordPrefixSize + minBody || pos + static_cast<uint64_t>(size) > b.size()) {
      out.Problem(std::string(kind) + " " + std::to_string(i + 1) + " has record size " + std::to_string(size));
      return false;
    }
    body = pos + mf::kRecordPrefixSize;
    pos += size;
    return true;
  };
  std::vector<std::string> problems;
  for (uint32_t i = 0; i < instruments; ++i) {
    size_t body;
    uint32_t size;
    if (!record("instrument", i, mf::kInstrumentBodySize, body, size)) return;
    ByteReader rr(b, body);
    const uint32_t env = rr.U16();
    // The key map's offset is measured from the start of the body, and two of those bytes have
    // just been read as the envelope number.
    rr.Skip(mf::kInstrumentKeyMapOffset - 2);
    uint32_t mapped = 0;
    for (uint32_t k = 0; k < mf::kKeyCount; ++k) {
      // Only the low 16 bits of a key's entry hold the setting number. Zero means the key is not
      // mapped, so valid numbers run from 1 to the count.
      const uint32_t s = rr.U32() & 0xFFFF;
      mapped += s != 0;
      if (s > settings) out.Problem("instrument " + std::to_string(i + 1) + " key " + std::to_string(k) + " names sample setting " + std::to_string(s));
    }
    if (env > envelopes) out.Problem("instrument " + std::to_string(i + 1) + " names envelope " + std::to_string(env));
    if (out.full) out.Line("    instrument %u: volume envelope %u, %u keys mapped", i + 1, env, mapped);
  }
  std::vector<std::pair<uint32_t, uint32_t>> settingLoops;
  std::vector<uint32_t> settingSample;
  for (uint32_t i = 0; i < settings; ++i) {
    size_t body;
    uint32_t size;
    if (!record("sample setting", i, mf::kSampleSettingBodySize, body, size)) return;
    ByteReader rr(b, body);
    const uint32_t sample = rr.U16();
    rr.U16();
    const uint32_t factor = rr.U32(), startPos = rr.U32();
    rr.U32();
    const uint32_t volume = rr.U16();
    const int32_t pan = static_cast<int16_t>(rr.U16());
    rr.Skip(4);
    const uint32_t loopStart = rr.U32(), loopEnd = rr.U32(), flags = rr.U32();
    if (out.full)
      out.Line("    setting %u: sample %u factor %.4f start %u volume %04x pan %d loop %u..%u flags %u", i + 1, sample, factor / 65536.0,
               startPos, volume, pan, loopStart, loopEnd, flags);
    if (sample == 0 || sample > samples) out.Problem("sample setting " + std::to_string(i + 1) + " names sample " + std::to_string(sample));
    settingSample.push_back(sample);
    // A setting without the loop flag is stored as 0..0, so leftover loop positions in it cannot
    // fail the comparison at the end.
    settingLoops.emplace_back((flags & 1) ? loopStart : 0, (flags & 1) ? loopEnd : 0);
  }
  for (uint32_t i = 0; i < envelopes; ++i) {
    size_t body;
    uint32_t size;
    if (!record("envelope", i, mf::kEnvelopeFixedBodySize, body, size)) return;
    ByteReader rr(b, body);
    const uint32_t points = rr.U32();
    // The size of the points is worked out in 64 bits, so a huge count cannot wrap around and seem
    // to fit.
    if (mf::kRecordPrefixSize + mf::kEnvelopeFixedBodySize + static_cast<uint64_t>(points) * 4 > size)
      out.Problem("envelope " + std::to_string(i + 1) + " has " + std::to_string(points) + " points, more than its record holds");
    if (out.full) out.Line("    envelope %u: %u points", i + 1, points);
  }
  std::vector<uint32_t> frames;
  for (uint32_t i = 0; i < samples; ++i) {
    size_t body;
    uint32_t size;
    if (!record("sample", i, mf::kSampleBodySize, body, size)) return;
    ByteReader rr(b, body);
    const uint32_t count = rr.U32(), srate = rr.U32(), bits = rr.U8(), ch = rr.U8();
    const uint64_t data = mf::SampleDataSize(count, bits, ch);
    if (out.full) out.Line("    sample %u: %u frames, %u Hz, %u-bit, %u channel(s)", i + 1, count, srate, bits, ch);
    if ((bits != 8 && bits != 16) || (ch != 1 && ch != 2)) out.Problem("sample " + std::to_string(i + 1) + " has " + std::to_string(bits) + " bits and " + std::to_string(ch) + " channels");
    // The sample's data lies outside its record, directly behind it, and pos already points there.
    // It has to be added to pos before the next sample record can be found.
    if (pos + data > b.size()) {
      out.Problem("sample " + std::to_string(i + 1) + " data runs past the end of the file");
      return;
    }
    pos += data;
    frames.push_back(count);
  }
  // This waits until the samples have been read, because their lengths come last in the file.
  // Settings with an invalid sample number were reported earlier and are passed over here. A loop
  // end equal to the frame count is accepted: 1000 in a sample of 1000 frames passes, 1001 does
  // not.
  for (size_t i = 0; i < settingLoops.size(); ++i)
    if (settingSample[i] >= 1 && settingSample[i] <= frames.size() && settingLoops[i].second > frames[settingSample[i] - 1])
      out.Problem("sample setting " + std::to_string(i + 1) + " loops past its sample's end");
  if (pos != b.size()) out.Line("  (%zu bytes follow the last sample)", b.size() - pos);
}

enum class Kind { Object, Scene, Keyframes, Textures, Module, Program, Unknown };

// Signatures in the first bytes win over the file name, so a module is recognised under any
// extension. The extension comes next, and the first chunk tag decides only when the extension is
// not one of the four listed.
Kind Detect(const std::vector<uint8_t>& b, const std::string& name) {
  if (b.size() >= 4 && std::equal(module_file::kMagic, module_file::kMagic + 4, b.begin())) return Kind::Module;
  if (b.size() >= 4 && ((b[0] == 0x7F && b[1] == 'E' && b[2] == 'L' && b[3] == 'F') || (b[0] == 'M' && b[1] == 'Z'))) return Kind::Program;
  const std::string ext = Extension(name);
  if (ext == "3do") return Kind::Object;
  if (ext == "scn") return Kind::Scene;
  if (ext == "anm") return Kind::Keyframes;
  if (ext == "tex") return Kind::Textures;
  if (b.size() >= 4) {
    ByteReader r(b);
    const uint32_t tag = r.U32();
    if (tag == object_format::kTagPoints || tag == object_format::kTagNormals || tag == object_format::kTagTexCoords || tag == object_format::kTagPolygons) return Kind::Object;
    if (tag == scene_format::kTagObjects || tag == scene_format::kTagLights || tag == scene_format::kTagCamera) return Kind::Scene;
    if (tag == keyframe_format::kTagKeys || tag == keyframe_format::kTagEnvelopes) return Kind::Keyframes;
    if (tag == texture_format::kTagDirectory) return Kind::Textures;
  }
  return Kind::Unknown;
}

}  // namespace

// For a program, name must be a path that can be opened and must refer to the same file as bytes,
// because ListArchive is given the path while the members are cut out of bytes. For the other
// formats the name serves only to find the extension.
DumpResult DumpBytes(const std::vector<uint8_t>& bytes, const std::string& name, bool full) {
  Out out{{}, full};
  switch (Detect(bytes, name)) {
    case Kind::Object: DumpObject(bytes, out); break;
    case Kind::Scene: DumpScene(bytes, out); break;
    case Kind::Keyframes: DumpKeyframes(bytes, out); break;
    case Kind::Textures: DumpTextures(bytes, out); break;
    case Kind::Module: DumpModule(bytes, out); break;
    case Kind::Program: {
      const std::string path = name;
      std::vector<ArchiveMember> members = ListArchive(path);
      out.Line("program with an archive of %zu members", members.size());
      for (const ArchiveMember& m : members) {
        std::string member = m.key;
        // The key "sky     .tex" becomes "sky.tex", which is used to detect the member's format
        // and to label its problems.
        member.erase(std::remove(member.begin(), member.end(), ' '), member.end());
        const std::vector<uint8_t> data(bytes.begin() + m.offset, bytes.begin() + m.offset + m.size);
        // A summary is enough, as only the first line, such as "texture file", is shown for a
        // member. Its problems are passed on in full.
        DumpResult inner = DumpBytes(data, member, false);
        const std::string first = inner.text.substr(0, inner.text.find('\n'));
        // The temporary string behind the last c_str() lives until the whole call has finished, so
        // the pointer is still valid while the line is formatted.
        out.Line("  %-12s %9u bytes  %s%s", m.key.c_str(), m.size, first.c_str(),
                 inner.problems.empty() ? "" : (", " + std::to_string(inner.problems.size()) + " problem(s)").c_str());
        for (const auto& p : inner.problems) out.Problem(member + ": " + p);
      }
      break;
    }
    // Added to the list directly, since the line before it already tells the reader; Problem would
    // print it a second time.
    case Kind::Unknown: out.Line("not a format the kit knows"); out.r.problems.push_back("unknown format"); break;
  }
  return out.r;
}

// Returns 1 when problems were found and 0 otherwise, so scripts can use the command as a check.
// The option may stand before or after the file name, and a second name is an error.
int DumpCommand(const std::vector<std::string>& args) {
  bool full = true;
  std::string path;
  for (const auto& a : args) {
    if (a == "--summary")
      full = false;
    else if (path.empty())
      path = a;
    else
      throw Error("dump: unexpected argument " + a);
  }
  if (path.empty()) throw Error("dump: usage: mirvel-kit dump FILE [--summary]");
  const std::vector<uint8_t> bytes = ReadFile(path);
  const DumpResult r = DumpBytes(bytes, path, full);
  // Written with fputs because the text holds names taken from the file, and a percent sign in one
  // must not be treated as a format.
  std::fputs((path + ": " + r.text).c_str(), stdout);
  if (!r.problems.empty()) std::printf("%zu problem(s) found\n", r.problems.size());
  return r.problems.empty() ? 0 : 1;
}

}  // namespace kit

/*
 * Packs square PNG images into one texture atlas and writes it with a directory, plus a JSON map
 * from names to numbers. ReadPng decodes each file to RGBA, PackTextures places the images and
 * converts the texels, and WriteTextureFile and TextureMapJson produce the two outputs. A
 * texture's number is its place in the input list, in both the directory and the map, whatever
 * order the packing uses. ReadTextureMap loads the JSON map again.
 */
#include "kit/textures.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "kit/bytes.h"
#include "kit/error.h"
#include "scene/texture_format.h"

namespace kit {

namespace {

// Drops the folder and the last extension: "art/wall.stone.png" gives "wall.stone". Without a
// slash, npos + 1 wraps to 0 and the whole string is kept.
std::string BaseName(const std::string& path) {
  std::string name = path.substr(path.find_last_of("/\\") + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// libpng reports errors by longjmp; everything that outlives the jump lives in this record.
struct PngSource {
  // Borrowed from the caller, which must keep the bytes alive during decoding.
  const std::vector<uint8_t>* bytes;
  size_t pos;
  char message[200];
};

// libpng requires an error handler not to return. The text is copied, cut to fit if necessary,
// before the jump leaves the code that raised it.
void PngError(png_structp png, png_const_charp message) {
  auto* s = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(s->message, sizeof s->message, "%s", message ? message : "damaged image");
  png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}

// libpng expects exactly n bytes, so a short file is an error, and png_error does not come back to
// the copy. `pos` also supplies the offset for ReadPng's message.
void PngRead(png_structp png, png_bytep out, png_size_t n) {
  auto* s = static_cast<PngSource*>(png_get_io_ptr(png));
  if (s->pos + n > s->bytes->size()) png_error(png, "image data ends early");
  std::copy_n(s->bytes->data() + s->pos, n, out);
  s->pos += n;
}

// Returns the side length, 0 after an error (message in source), -1 for a size that is not square.
// No object with a destructor is created here after setjmp.
long DecodePng(PngSource* source, std::vector<uint8_t>* rgba, std::vector<png_bytep>* rows, uint32_t* width, uint32_t* height) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, source, PngError, PngWarning);
  if (!png) return std::snprintf(source->message, sizeof source->message, "out of memory"), 0;
  png_infop info = png_create_info_struct(png);
  // A later libpng error returns to this point with a nonzero setjmp, and the cleanup runs. The
  // pixel and row vectors belong to the caller, as a jump would skip their destructors.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    if (!source->message[0]) std::snprintf(source->message, sizeof source->message, "out of memory");
    return 0;
  }
  png_set_read_fn(png, source, PngRead);
  png_read_info(png, info);
  *width = png_get_image_width(png, info);
  *height = png_get_image_height(png, info);
  // Checked from the header alone, before memory is allocated for pixels.
  if (*width != *height || (*width != 32 && *width != 64 && *width != 128 && *width != 256)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return -1;
  }
  // Whatever the stored form, deliver 8-bit RGBA.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  // Opaque alpha is added to images without any; png_set_expand has already turned a transparency
  // chunk into alpha.
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  // Must follow the transformations: the row size below is then that of the converted pixels.
  png_read_update_info(png, info);
  // The rows are laid out for 4 bytes a pixel, so any other size would write past them.
  if (png_get_rowbytes(png, info) != *width * 4) png_error(png, "unsupported pixel layout");
  rgba->resize(static_cast<size_t>(*width) * *width * 4);
  rows->resize(*width);
  // These pointers lead into rgba, which must not be resized until the image is read.
  for (uint32_t y = 0; y < *width; ++y) (*rows)[y] = rgba->data() + static_cast<size_t>(y) * *width * 4;
  png_read_image(png, rows->data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return *width;
}

}  // namespace

Image ReadPng(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFile(path);
  // This looks at the signature without consuming it; `pos` starts at 0 and libpng reads the same
  // bytes again.
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) FailAt(path, "offset 0", "not a PNG image");
  Image image;
  image.name = BaseName(path);
  PngSource source{&bytes, 0, {0}};
  std::vector<png_bytep> rows;
  uint32_t width = 0, height = 0;
  const long side = DecodePng(&source, &image.rgba, &rows, &width, &height);
  if (side == 0) FailAt(path, "offset " + std::to_string(source.pos), source.message);
  if (side < 0) {
    if (width != height) Fail(path, "image is " + std::to_string(width) + "x" + std::to_string(height) + ", not square");
    Fail(path, "image side " + std::to_string(width) + " is not 32, 64, 128 or 256");
  }
  image.size = width;
  return image;
}

// Expects the sizes ReadPng lets through: powers of two no larger than a page. With others the
// halving below would not end on the image's size.
TextureFileOut PackTextures(const std::vector<Image>& images) {
  // Power-of-two squares packed largest first into a column of 256x256 pages, each free square
  // split in four as smaller images need it: no gaps except at the end of the last page.
  struct Square {
    uint32_t x, y, size;
  };
  std::vector<Square> free;
  uint32_t pages = 0;
  std::vector<size_t> order(images.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // A stable sort keeps equal sizes in input order, so the same list always gives the same atlas.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return images[a].size > images[b].size; });

  TextureFileOut out;
  out.directory.resize(images.size());
  uint32_t rows = 0;
  for (size_t index : order) {
    const uint32_t s = images[index].size;
    auto best = free.end();
    for (auto it = free.begin(); it != free.end(); ++it) {
      // Takes the smallest square that fits, and among equals the topmost, then the leftmost,
      // which keeps big squares whole and the atlas short.
      if (it->size < s) continue;
      if (best == free.end() || it->size < best->size ||
          (it->size == best->size && (it->y < best->y || (it->y == best->y && it->x < best->x))))
        best = it;
    }
    Square sq;
    if (best == free.end()) {
      sq = {0, pages++ * texture_format::kAtlasWidth, texture_format::kAtlasWidth};
    } else {
      sq = *best;
      free.erase(best);
    }
    // Keeps the top left quarter and frees the other three. A 64 image on a fresh 256 page frees
    // three squares of 128, then three of 64.
    while (sq.size > s) {
      const uint32_t h = sq.size / 2;
      free.push_back({sq.x + h, sq.y, h});
      free.push_back({sq.x, sq.y + h, h});
      free.push_back({sq.x + h, sq.y + h, h});
      sq.size = h;
    }
    // The offset is in bytes, and the entry goes to the image's input position, not its packing
    // position.
    out.directory[index] = {(sq.y * texture_format::kAtlasWidth + sq.x) * texture_format::kTexelSize, s};
    // The atlas ends at the lowest row used, not at a page boundary: a single 64 image needs 64
    // rows.
    rows = std::max(rows, sq.y + s);
  }
  out.atlas.assign(static_cast<size_t>(rows) * texture_format::kAtlasWidth * texture_format::kTexelSize, 0);
  for (size_t i = 0; i < images.size(); ++i) {
    const Image& im = images[i];
    for (uint32_t v = 0; v < im.size; ++v)
      for (uint32_t u = 0; u < im.size; ++u) {
        const uint8_t* src = &im.rgba[(static_cast<size_t>(v) * im.size + u) * 4];
        // Rows step by the atlas width here but by the image's own width in the source.
        uint8_t* dst = &out.atlas[out.directory[i].offset + (v * texture_format::kAtlasWidth + u) * texture_format::kTexelSize];
        // Texels are blue, green, red, alpha.
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        dst[3] = src[3];
      }
  }
  return out;
}

std::vector<uint8_t> WriteTextureFile(const TextureFileOut& file) {
  ByteWriter w;
  w.U32(texture_format::kTagDirectory);
  // The length covers the 4-byte count as well as the entries.
  w.U32(static_cast<uint32_t>(4 + texture_format::kEntrySize * file.directory.size()));
  w.U32(static_cast<uint32_t>(file.directory.size()));
  for (const auto& e : file.directory) {
    w.U32(e.offset);
    w.U32(e.size);
  }
  w.U32(texture_format::kTagAtlas);
  w.U32(static_cast<uint32_t>(file.atlas.size()));
  w.Raw(file.atlas);
  return w.bytes;
}

// The number is the index in `images`, so this must be given the same list, in the same order, as
// PackTextures.
std::string TextureMapJson(const std::vector<Image>& images) {
  nlohmann::ordered_json j;
  j["textures"] = nlohmann::ordered_json::array();
  for (size_t i = 0; i < images.size(); ++i)
    j["textures"].push_back({{"name", images[i].name}, {"number", i}, {"size", images[i].size}});
  return j.dump(2) + "\n";
}

TextureMap ReadTextureMap(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFile(path);
  TextureMap map;
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(bytes.begin(), bytes.end());
  } catch (const nlohmann::json::parse_error& e) {
    FailAt(path, "offset " + std::to_string(e.byte), "not valid JSON");
  }
  // A top level that is not an object has no "textures" either, so it is refused here too.
  if (!j.contains("textures") || !j["textures"].is_array()) Fail(path, "no \"textures\" list");
  size_t k = 0;
  for (const auto& t : j["textures"]) {
    // Types are tested before the values are fetched, so a bad entry is reported by its position
    // in the list.
    if (!t.contains("name") || !t.contains("number") || !t.contains("size") || !t["name"].is_string() ||
        !t["number"].is_number_unsigned() || !t["size"].is_number_unsigned())
      FailAt(path, "texture " + std::to_string(k), "needs \"name\", \"number\" and \"size\"");
    // If a name occurs twice, the later entry replaces the earlier one.
    map[t["name"].get<std::string>()] = {t["number"].get<uint32_t>(), t["size"].get<uint32_t>()};
    ++k;
  }
  return map;
}

int TexturesCommand(const std::vector<std::string>& args) {
  std::vector<std::string> inputs;
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    // With nothing after it, "-o" is taken as an input name.
    if (args[i] == "-o" && i + 1 < args.size())
      out = args[++i];
    else
      inputs.push_back(args[i]);
  }
  if (out.empty() || inputs.empty()) throw Error("textures: usage: mirvel-kit textures IN.png... -o OUT.tex");
  std::vector<Image> images;
  for (const auto& in : inputs) {
    images.push_back(ReadPng(in));
    // Names lose their folders, so a/wall.png and b/wall.png clash; the map could not tell them
    // apart.
    for (size_t i = 0; i + 1 < images.size(); ++i)
      if (images[i].name == images.back().name) Fail(in, "a texture named \"" + images.back().name + "\" is already in the list");
  }
  const TextureFileOut file = PackTextures(images);
  const std::string json = TextureMapJson(images);
  WriteFileAtomic(out, WriteTextureFile(file));
  WriteFileAtomic(out + ".json", std::vector<uint8_t>(json.begin(), json.end()));
  // 1024 bytes make one atlas row: 256 texels of 4 bytes.
  std::printf("%s: %zu textures, atlas of %zu rows; map in %s.json\n", out.c_str(), images.size(),
              file.atlas.size() / 1024, out.c_str());
  return 0;
}

}  // namespace kit

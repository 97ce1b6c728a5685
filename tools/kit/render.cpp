/*
 * Draws one tick of an animated scene off screen and saves it as a PNG. RenderCommand turns the
 * arguments into a request, RenderScene returns the pixels as BGR triples, and WritePng reorders
 * and encodes them. RenderScene goes through the program's own loaders: a folder is first packed
 * into a temporary program file, then the machine and the archive are opened, textures and scenes
 * loaded, and the keyframes stepped from tick 0 to the one wanted before DrawFrame runs. TempFiles
 * and Loaded undo this when their scope ends.
 */
#include "kit/render.h"

#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "anim/keyframe_step.h"
#include "kit/archive_writer.h"
#include "kit/error.h"
#include "main/frame.h"
#include "pc/board.h"
#include "platform/file.h"
#include "render/polylist.h"
#include "render/texcache.h"
#include "render/transform.h"
#include "scene/keyframes.h"
#include "scene/scene.h"
#include "scene/textures.h"
#include "video/surface.h"

namespace kit {

namespace {

namespace fs = std::filesystem;

// The program's own sizes for the polygon list and the texture cache.
constexpr uint32_t kPolygonCapacity = 4096;
constexpr uint32_t kCacheSlots = 8;
constexpr char kTexturePath[] = "textures/t_mirvel.tex";

const char* const kResourceExtensions[] = {".3do", ".scn", ".anm", ".tex", ".dms"};

bool IsResource(const fs::path& p) {
  std::string ext = p.extension().string();
  // The table above is in lower case, so a name ending in .TEX matches as well. The unsigned char
  // cast is needed because tolower is undefined for negative values other than EOF.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* e : kResourceExtensions)
    if (ext == e) return true;
  return false;
}

// The smallest ELF image the archive reader accepts: a header whose section table ends the image.
std::vector<uint8_t> EmptyProgramImage() {
  constexpr uint32_t kImageSize = 128;
  std::vector<uint8_t> elf(kImageSize, 0);
  const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
  std::copy(std::begin(ident), std::end(ident), elf.begin());
  // 128 - 64 = 64: the table lies right behind the 64-byte ELF header, and its single entry ends
  // the image at 128.
  const uint64_t sectionTable = kImageSize - 64;
  for (int i = 0; i < 8; ++i) elf[0x28 + i] = static_cast<uint8_t>(sectionTable >> (8 * i));
  elf[0x3A] = 64;  // section header size
  elf[0x3C] = 1;   // one section header
  return elf;
}

// Removes the temporary files of a render on every way out.
struct TempFiles {
  std::vector<fs::path> paths;
  ~TempFiles() {
    std::error_code ignored;
    for (const fs::path& p : paths) fs::remove(p, ignored);
  }
  fs::path Make(const std::string& name) {
    // Recorded before anything is written, so a file left half done is removed too. Only the name
    // is made here; the process id keeps renders in separate processes apart.
    paths.push_back(fs::temp_directory_path() / ("mirvel-render-" + std::to_string(::getpid()) + "-" + name));
    return paths.back();
  }
};

// A folder's resource files (searched through its subfolders) packed into a program file.
std::string ProgramFromFolder(const std::string& folder, TempFiles& temp) {
  std::vector<std::string> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file() && IsResource(e.path())) files.push_back(e.path().string());
  if (files.empty()) Fail(folder, "no resource files (.3do, .scn, .anm, .tex, .dms) in the folder");
  // Directory iteration has no fixed order; sorting makes the order handed to PackArchive depend
  // on the paths alone.
  std::sort(files.begin(), files.end());
  const fs::path image = temp.Make("image.bin");
  WriteFileAtomic(image.string(), EmptyProgramImage());
  const fs::path program = temp.Make("program.bin");
  PackArchive(image.string(), files, program.string());
  return program.string();
}

// The program's texture file, or else the archive's first texture file; false when there is none.
bool LoadAnyTextures(const std::string& program) {
  if (LoadTextures(kTexturePath)) return true;
  for (const ArchiveMember& m : ListArchive(program)) {
    // A key is eight name characters, padded with blanks, plus the extension: "t_sky   .tex" is
    // trimmed to t_sky and asked for as textures/t_sky.tex. If a file does not load, the next one
    // is tried.
    if (m.key.size() == 12 && m.key.compare(8, 4, ".tex") == 0) {
      std::string name = m.key.substr(0, 8);
      name.erase(name.find_last_not_of(' ') + 1);
      if (LoadTextures(("textures/" + name + ".tex").c_str())) return true;
    }
  }
  return false;
}

// Everything the render path loads, released in reverse order.
struct Loaded {
  Scene* scene = nullptr;
  KeyframeSet* set = nullptr;
  Scene* backgroundScene = nullptr;
  KeyframeSet* backgroundSet = nullptr;
  ~Loaded() {
    FreeKeyframes(backgroundSet);
    FreeScene(backgroundScene);
    FreeKeyframes(set);
    FreeScene(scene);
    TexCacheFree();
    FreeTextures();
    PolyListFree();
    ReleaseSurface();
    RenderStateReset();
    ArchiveShutdown();
  }
};

// The references are fields of Loaded, so a scene that did load is still released when loading its
// keyframes fails.
void LoadPair(const std::string& source, const std::string& name, Scene*& scene, KeyframeSet*& set) {
  const std::string scenePath = "anims/" + name + ".scn";
  const std::string keyPath = "anims/" + name + ".anm";
  scene = LoadScene(scenePath.c_str());
  if (scene == nullptr) Fail(source, scenePath + " (or an object it names) could not be loaded");
  set = LoadKeyframes(keyPath.c_str());
  if (set == nullptr) Fail(source, keyPath + " could not be loaded");
}

uint32_t ParseTick(const std::string& text) {
  // Nine digits at most, 999999999, stay below 2^32, so neither stoul nor the cast can overflow.
  // Signs and blanks are refused as well.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    throw Error("render: --tick needs a number of ticks, not '" + text + "'");
  return static_cast<uint32_t>(std::stoul(text));
}

}  // namespace

// The locals are destroyed in reverse order of declaration: first the loaded data, then the
// machine, and last the temporary files behind them.
std::vector<uint8_t> RenderScene(const RenderRequest& request) {
  TempFiles temp;
  std::error_code ec;
  if (!fs::exists(request.source, ec)) Fail(request.source, "no such file or folder");
  const std::string program =
      fs::is_directory(request.source, ec) ? ProgramFromFolder(request.source, temp) : request.source;
  ListArchive(program);  // says what is wrong with a file that carries no archive

  pc::MachineConfig config;
  config.programPath = program;
  config.console = [](pc::ConsoleStream, std::string_view) {};
  pc::Machine machine(config);
  if (!ArchiveInit()) Fail(program, "the resource archive could not be opened");

  // Created only after ArchiveInit has succeeded, because its destructor shuts the archive down.
  Loaded loaded;
  SetAspect(kRenderWidth, kRenderHeight);
  if (!PolyListCreate(kPolygonCapacity) || TexCacheCreate(kCacheSlots) == 0) throw Error("render: out of memory");
  if (!LoadAnyTextures(program))
    std::fprintf(stderr, "mirvel-kit: render: %s: no texture file; textured polygons are drawn flat\n",
                 request.source.c_str());
  LoadPair(request.source, request.scene, loaded.scene, loaded.set);
  if (!request.background.empty())
    LoadPair(request.source, request.background, loaded.backgroundScene, loaded.backgroundSet);

  // As the frame loop does: one step for every tick from 0 to the one drawn. A set's last frame
  // is never drawn (its step moves the show on), so the main scene must outlast the tick; a
  // background that has run out is left out, as when its list has ended.
  bool backgroundOn = loaded.backgroundSet != nullptr;
  // Tick 3 takes four steps, for 0, 1, 2 and 3. A set of 10 frames can show ticks 0 to 8; asking
  // for 9 ends in the error, which gives 10 - 2 = 8 as the last. Below two frames that unsigned
  // subtraction would wrap, hence the other text.
  for (uint32_t t = 0; t <= request.tick; ++t) {
    // The flag is tested first, so a background that has run out is not stepped again while the
    // main scene goes on.
    if (backgroundOn && StepKeyframes(*loaded.backgroundSet) == 0) backgroundOn = false;
    if (StepKeyframes(*loaded.set) == 0) {
      const uint32_t frames = loaded.set->frameCount;
      throw Error("render: " + request.scene + " has no tick " + std::to_string(request.tick) +
                  (frames >= 2 ? " (its ticks are 0 to " + std::to_string(frames - 2) + ")" : " (it has no frames to draw)"));
    }
  }

  std::vector<uint8_t> image(static_cast<size_t>(kRenderWidth) * kRenderHeight * 3, 0);
  DrawFrame(image.data(), kRenderWidth, kRenderHeight, Viewport{0, 0, kRenderWidth, kRenderHeight}, *loaded.scene,
            *loaded.set, backgroundOn ? loaded.backgroundScene : nullptr,
            backgroundOn ? loaded.backgroundSet : nullptr);
  return image;
}

void WritePng(const std::string& path, const std::vector<uint8_t>& bgr, int32_t width, int32_t height) {
  std::vector<uint8_t> rgb(bgr.size());
  // Blue and red swap places: bytes 10 20 30 become 30 20 10. Testing i + 2 keeps the loop from
  // reading past an incomplete last triple.
  for (size_t i = 0; i + 2 < bgr.size(); i += 3) {
    rgb[i] = bgr[i + 2];
    rgb[i + 1] = bgr[i + 1];
    rgb[i + 2] = bgr[i];
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(width);
  png.height = static_cast<png_uint_32>(height);
  png.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports the size needed; the second call encodes into a buffer
  // of that size and sets size to the bytes written. Rows are tightly packed, width * 3 bytes
  // each.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, rgb.data(), width * 3, nullptr))
    Fail(path, std::string("PNG encoding failed: ") + png.message);
  std::vector<uint8_t> bytes(size);
  if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, rgb.data(), width * 3, nullptr))
    Fail(path, std::string("PNG encoding failed: ") + png.message);
  bytes.resize(size);
  WriteFileAtomic(path, bytes);
}

int RenderCommand(const std::vector<std::string>& args) {
  RenderRequest request;
  std::string out;
  bool tickGiven = false;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves i onto the value, so the loop does not treat it as an argument of its own. The next
    // argument is taken even when it starts with a dash.
    auto value = [&]() -> const std::string& {
      if (i + 1 == args.size()) throw Error("render: " + a + " needs a value");
      return args[++i];
    };
    if (a == "--tick") {
      request.tick = ParseTick(value());
      tickGiven = true;
    } else if (a == "--background") {
      request.background = value();
    } else if (a == "-o") {
      out = value();
    } else if (!a.empty() && a[0] == '-') {
      throw Error("render: unknown option '" + a + "'");
    } else {
      positional.push_back(a);
    }
  }
  // tickGiven is kept apart from the number because 0 is a valid tick and could not show that the
  // option is missing.
  if (positional.size() != 2 || !tickGiven || out.empty())
    throw Error("render: usage: mirvel-kit render SOURCE SCENE --tick N [--background SCENE] -o OUT.png");
  request.source = positional[0];
  request.scene = positional[1];
  WritePng(out, RenderScene(request), kRenderWidth, kRenderHeight);
  return 0;
}

}  // namespace kit

/*
 * Plays a music module without a sound card and stores the result as a WAV file. RenderModuleWav
 * packs the module into a temporary archive, so that it can be loaded by member name, then fills
 * in the mixer's and player's globals by hand and starts the module. Its loop stands in for the
 * timer and the sound interrupt: due player ticks run first, then one block is mixed, converted
 * and written. Those globals are shared by the whole process, so renders must not overlap.
 * ModuleWavCommand turns the arguments into options and calls it.
 */
#include "kit/module_wav.h"

#include <sndfile.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "kit/archive_writer.h"
#include "kit/error.h"
#include "music/module.h"
#include "music/player.h"
#include "pc/board.h"
#include "platform/extender.h"
#include "platform/file.h"
#include "sound/mixer.h"
#include "sound/output_format.h"

namespace kit {

namespace {

constexpr uint32_t kTicksPerSecond = 70;
constexpr const char* kMember = "song.dms";

// The smallest program file whose image end the archive layer finds: an ELF header whose section
// header table (one entry) is the image's last part.
std::vector<uint8_t> MinimalProgram() {
  constexpr uint32_t kImage = 256;
  std::vector<uint8_t> elf(kImage, 0);
  const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
  std::memcpy(elf.data(), ident, sizeof ident);
  // The one 64-byte entry starts at 256 - 64 = 192 and so ends exactly where the image ends. The
  // loop stores 192 at 0x28 low byte first, to match the little-endian 64-bit format given in the
  // ident bytes.
  const uint64_t tableOffset = kImage - 64;
  for (int i = 0; i < 8; ++i) elf[0x28 + i] = static_cast<uint8_t>(tableOffset >> (8 * i));
  elf[0x3A] = 64;
  elf[0x3C] = 1;
  return elf;
}

// A directory of its own, removed with everything in it.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mirvel-module-wav-XXXXXX").string();
    // mkdtemp replaces the X's inside the string itself, so the path is taken from it only
    // afterwards.
    if (!::mkdtemp(pattern.data())) Fail(pattern, std::string("cannot create: ") + std::strerror(errno));
    path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// The program's side of one rendering: archive, driver state, mixer, player and module, all
// released again whatever happens.
struct Session {
  // RenderModuleWav declares its session after the machine, so this destructor runs while the
  // machine still exists. The module goes before the player and the mixer, and the archive is
  // closed only if ArchiveInit succeeded.
  Module* module = nullptr;
  void* dma = nullptr;
  bool archive = false;
  ~Session() {
    if (module) FreeModule(module);
    PlayerShutdown();
    MixerFree();
    MemFree(dma);
    fillBlock = playBlock = nullptr;
    soundMarker = 0;
    if (archive) ArchiveShutdown();
  }
};

struct SoundFile {
  SNDFILE* file = nullptr;
  ~SoundFile() {
    if (file) sf_close(file);
  }
};

}  // namespace

uint64_t RenderModuleWav(const std::string& modulePath, const std::string& out, const ModuleWavOptions& o) {
  if (o.rate < 4000 || o.rate > 192000) Fail(out, "rate must be 4000 to 192000 Hz");
  if (o.channels != 1 && o.channels != 2) Fail(out, "channels must be 1 or 2");
  if (o.bits != 8 && o.bits != 16) Fail(out, "bits must be 8 or 16");
  const std::vector<uint8_t> moduleBytes = ReadFile(modulePath);

  TempDir dir;
  const std::string program = (dir.path / "program").string();
  const std::string member = (dir.path / kMember).string();
  WriteFileAtomic(program, MinimalProgram());
  WriteFileAtomic(member, moduleBytes);
  PackArchive(program, {member}, program);

  pc::MachineConfig config;
  config.programPath = program;
  pc::Machine machine(config);
  Session session;
  if (!ArchiveInit()) Fail(program, "the temporary archive cannot be opened");
  session.archive = true;

  // The state the sound card's set-up leaves for the mixer and the player.
  soundMarker = kSoundMarker;
  outputRate = o.rate;
  outputChannels = static_cast<uint8_t>(o.channels);
  outputBits = static_cast<uint8_t>(o.bits);
  // Whole frames only: 44100 / 64 gives 689, and with 2 channels of 2 bytes a block is 2756 bytes.
  // The allocation below holds two such blocks back to back.
  framesPerBlock = o.rate / 64;
  masterLevel = 0x8000;
  voiceLimit = 16;
  const uint32_t blockBytes = framesPerBlock * o.channels * (o.bits / 8);
  session.dma = LowMemAlloc(2 * blockBytes);
  if (!session.dma) Fail(out, "no memory for the output blocks");
  std::memset(session.dma, o.bits == 8 ? 0x80 : 0, 2 * blockBytes);
  fillBlock = static_cast<uint8_t*>(session.dma);
  playBlock = fillBlock + blockBytes;
  if (!MixerAlloc() || !PlayerInit()) Fail(out, "no memory for the mixer or the player");

  session.module = LoadModule(kMember);
  if (!session.module) Fail(modulePath, "not a music module that loads (damaged or not a module)");
  if (!StartModule(session.module)) Fail(modulePath, "the module cannot be started");

  SF_INFO info{};
  info.samplerate = static_cast<int>(o.rate);
  info.channels = static_cast<int>(o.channels);
  info.format = SF_FORMAT_WAV | (o.bits == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16);
  const std::string temp = out + ".tmp";
  SoundFile wav;
  wav.file = sf_open(temp.c_str(), SFM_WRITE, &info);
  if (!wav.file) Fail(out, std::string("cannot write: ") + sf_strerror(nullptr));

  // Ticks at 70 Hz and block interrupts in time order: every tick due by the moment a block ends
  // runs before that block's mixing cycle.
  const uint64_t maxBlocks = uint64_t{o.maxSeconds} * o.rate / framesPerBlock + 1;
  std::vector<int16_t> words(framesPerBlock * o.channels);
  uint64_t ticks = 0, frames = 0;
  bool ok = true;
  // For 3600 s at 44100 Hz maxBlocks is 158760000 / 689 + 1 = 230421. The end of the module is
  // tested only between blocks, so a block once begun is written whole.
  for (uint64_t block = 1; block <= maxBlocks && PlayingModule(); ++block) {
    const uint64_t blockEnd = block * framesPerBlock;  // in output frames
    // Compares ticks / 70 with blockEnd / rate, cross-multiplied so that no rounding error builds
    // up. At 44100 Hz the first block ends at frame 689: 0 and 44100 are within 689 * 70 = 48230,
    // so two ticks run. The second block reaches 96460 and runs one more, at 88200.
    while (ticks * o.rate <= blockEnd * kTicksPerSecond) {
      PlayerTick();
      ++ticks;
    }
    MixVoices();
    AdvanceVoices();
    ConvertMixBlock();
    const uint8_t* played = playBlock;  // the block just filled
    if (o.bits == 8) {
      ok = sf_write_raw(wav.file, played, blockBytes) == static_cast<sf_count_t>(blockBytes);
    } else {
      for (size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<int16_t>((played[2 * i] | played[2 * i + 1] << 8) ^ 0x8000);
      ok = sf_write_short(wav.file, words.data(), static_cast<sf_count_t>(words.size())) ==
           static_cast<sf_count_t>(words.size());
    }
    if (!ok) break;
    frames += framesPerBlock;
  }
  // Closing can still write buffered data and the header, so its result counts too. The null keeps
  // SoundFile from closing the file a second time.
  if (sf_close(wav.file) != 0) ok = false;
  wav.file = nullptr;
  // A failed write skips the rename, so an existing output file is replaced only once the new one
  // is complete.
  if (!ok || std::rename(temp.c_str(), out.c_str()) != 0) {
    std::remove(temp.c_str());
    Fail(out, "write error");
  }
  return frames;
}

int ModuleWavCommand(const std::vector<std::string>& args) {
  ModuleWavOptions options;
  std::vector<std::string> files;
  // Leaves i on the value, so the argument loop goes on behind the number.
  auto number = [&](size_t& i) -> uint32_t {
    if (i + 1 == args.size()) throw Error("module-wav: " + args[i] + " needs a number");
    const std::string& text = args[++i];
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 10);
    // strtoul stops at the first character it cannot use, so 44k leaves end at the k and is
    // refused.
    if (text.empty() || *end != 0 || v > 0xFFFFFFFFul) throw Error("module-wav: not a number: " + text);
    return static_cast<uint32_t>(v);
  };
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--rate") options.rate = number(i);
    else if (args[i] == "--channels") options.channels = number(i);
    else if (args[i] == "--bits") options.bits = number(i);
    else if (args[i] == "--seconds") options.maxSeconds = number(i);
    else if (args[i].rfind("--", 0) == 0) throw Error("module-wav: unknown option " + args[i]);
    else files.push_back(args[i]);
  }
  if (files.size() != 2) throw Error("module-wav: usage: mirvel-kit module-wav MODULE OUT.wav [--rate R] [--channels 1|2] [--bits 8|16]");
  const uint64_t frames = RenderModuleWav(files[0], files[1], options);
  std::printf("%s: %llu frames at %u Hz (%.1f s)\n", files[1].c_str(), static_cast<unsigned long long>(frames),
              options.rate, static_cast<double>(frames) / options.rate);
  return 0;
}

}  // namespace kit

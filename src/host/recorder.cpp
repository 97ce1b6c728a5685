/*
 * Turns presented frames and blocks of sound into PNG files, hash lines and a video. Start opens
 * the outputs, and until it has succeeded Frame and Audio drop what they are given; Attach makes
 * the machine call Frame by itself. One lock covers Start, Frame, Audio and Finish, so the sound
 * may come from another thread than the pictures. Trouble during a run does not stop it: the first
 * message stays in failure_ and comes out of Finish. ffmpeg is a child process, fed through a pipe
 * during the show and run again at the end to write the final file.
 */
#include "host/recorder.h"

#include <png.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "pc/video_card.h"

extern char** environ;

namespace host {

namespace {

// A file name as ffmpeg must be given it: as a local file, whatever it looks like ("-x.mp4" is
// not an option, "pipe:1" or "http:x" not a protocol).
std::string FfmpegPath(const std::string& file) { return "file:" + file; }

// Makes a new, empty file beside `file` named FILE.XXXXXX + suffix, never one that exists; empty on
// failure (errno set).
std::string MakeTemp(const std::string& file, const std::string& suffix) {
  std::string name = file + ".XXXXXX" + suffix;
  // mkstemps replaces the six X inside `name` itself and needs the suffix length to find them. The
  // file stays behind empty, which is why ffmpeg is later given -y: it has to overwrite it.
  const int fd = ::mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return {};
  ::close(fd);
  return name;
}

// Runs a program with the given arguments (no shell, so file names are taken as they are);
// `stdinFd` >= 0 becomes its standard input. Returns the pid or -1.
int Spawn(const std::vector<std::string>& args, int stdinFd, int closeFd) {
  std::vector<char*> argv;
  // The array borrows the characters of `args`, so it is good only while `args` lives; the null
  // pointer marks its end.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
  // Without this the child would hold a copy of the write end of its own input pipe, and that
  // input would not end when the parent closes its side.
  if (closeFd >= 0) posix_spawn_file_actions_addclose(&actions, closeFd);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Reaps the child; true only if it exited by itself with code 0, so death by a signal counts as
// failure. A handled signal can interrupt waitpid, which is then called again.
bool Wait(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool RunFfmpeg(const std::vector<std::string>& args) {
  const int pid = Spawn(args, -1, -1);
  return pid > 0 && Wait(pid);
}

// A pipe may take only part of a frame, so the rest is offered until nothing is left. The call
// blocks while the pipe is full, which holds the caller to the reader's pace.
bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Low byte first, as RIFF wants it: 0x1234 is stored as 34 12.
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v));
  Put16(p + 2, static_cast<uint16_t>(v >> 16));
}

// Fills a 44-byte header for 16-bit PCM. The size at offset 4 counts what follows it, 36 header
// bytes plus the samples, so the data size is capped at 0xFFFFFFDB to keep that sum within 32
// bits. For 44100 Hz stereo the byte rate is 44100 * 2 * 2 = 176400.
void WavHeader(uint8_t* h, int rate, int channels, uint64_t dataBytes) {
  const uint32_t data = dataBytes > 0xFFFFFFFFu - 36 ? 0xFFFFFFFFu - 36 : static_cast<uint32_t>(dataBytes);
  std::memcpy(h, "RIFF", 4);
  Put32(h + 4, 36 + data);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Put32(h + 16, 16);
  Put16(h + 20, 1);  // PCM
  Put16(h + 22, static_cast<uint16_t>(channels));
  Put32(h + 24, static_cast<uint32_t>(rate));
  Put32(h + 28, static_cast<uint32_t>(rate * channels * 2));
  Put16(h + 32, static_cast<uint16_t>(channels * 2));
  Put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  Put32(h + 40, data);
}

}  // namespace

bool FfmpegAvailable() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // An empty entry means the current directory, and `<=` lets one after a trailing colon count:
  // with "/bin:" the second round starts at 5, the string's length, and tries ./ffmpeg.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // Appended in place: g++ 12 at -O3 warns falsely (-Wrestrict) about dir + "/ffmpeg".
    std::string candidate = end > start ? dirs.substr(start, end - start) : std::string(".");
    candidate.append("/ffmpeg");
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::string FfmpegMissingMessage() {
  return "--record needs ffmpeg, which is not installed (install it with 'sudo apt-get install ffmpeg', "
         "or use --frames DIR)";
}

bool WritePng(const std::string& path, const Picture& picture) {
  if (picture.width <= 0 || picture.height <= 0) return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  // libpng reports an error by jumping back here, where setjmp then returns nonzero; the block is
  // skipped, `ok` stays false and the cleanup below still runs.
  if (png && info && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    for (int y = 0; y < picture.height; ++y)
      png_write_row(png, const_cast<png_bytep>(picture.rgb.data() + static_cast<size_t>(y) * picture.width * 3));
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  // fclose writes out what is still buffered, so a full disk may show only here. It comes first in
  // the condition so that the file is closed after a failure too.
  return std::fclose(f) == 0 && ok;
}

Recorder::Recorder(RecorderOptions options) : options_(std::move(options)) {}

// A recorder dropped without Finish still closes its files and reaps ffmpeg, but the message is
// lost. After an explicit Finish this does nothing.
Recorder::~Recorder() {
  std::string ignored;
  Finish(ignored);
}

bool Recorder::active() const {
  return !options_.framesDir.empty() || !options_.hashFile.empty() || !options_.videoFile.empty();
}

bool Recorder::Start(std::string& error) {
  std::lock_guard l(lock_);
  if (!options_.framesDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options_.framesDir, ec);
    if (ec || !std::filesystem::is_directory(options_.framesDir)) {
      error = "cannot make the frame directory '" + options_.framesDir + "'";
      return false;
    }
  }
  if (!options_.hashFile.empty()) {
    hashes_ = std::fopen(options_.hashFile.c_str(), "w");
    if (!hashes_) {
      error = "cannot write '" + options_.hashFile + "': " + std::strerror(errno);
      return false;
    }
  }
  if (!options_.videoFile.empty()) {
    if (!FfmpegAvailable()) {
      error = FfmpegMissingMessage();
      return false;
    }
    // The video and the sound go to files of their own beside FILE until they are joined.
    videoTemp_ = MakeTemp(options_.videoFile, ".video.mkv");
    audioTemp_ = videoTemp_.empty() ? std::string() : MakeTemp(options_.videoFile, ".audio.wav");
    // Empty if either file could not be made. The message is built before the first one is
    // removed, since removing it may change errno.
    if (audioTemp_.empty()) {
      error = "cannot write beside '" + options_.videoFile + "': " + std::strerror(errno);
      if (!videoTemp_.empty()) std::filesystem::remove(videoTemp_);
      videoTemp_.clear();
      return false;
    }
    // A pipe whose reader has gone is an error to report, not a reason to die.
    std::signal(SIGPIPE, SIG_IGN);
  }
  started_ = true;
  return true;
}

// Chains onto the hook already there, which runs first. The new hook refers to this recorder, the
// machine and the card and is not taken out again here, so all three must live as long as the
// machine may call it. A picture that cannot be captured is neither recorded nor counted.
void Recorder::Attach(pc::Machine& machine, const pc::VideoCard& card) {
  auto previous = machine.onFramePresented;
  machine.onFramePresented = [this, previous, &machine, &card] {
    if (previous) previous();
    Picture picture;
    if (CapturePicture(card, picture)) Frame(picture, machine.Now());
  };
}

void Recorder::Frame(const Picture& picture, pc::Time now) {
  std::lock_guard l(lock_);
  if (!started_) return;
  const pc::Time period = TickPeriod();
  // Adding half a period rounds to the nearest tick: with a period of 10, a time of 24 gives 29 /
  // 10 = 2 and 26 gives 36 / 10, which is 31 / 10 = 3.
  const uint64_t tick = static_cast<uint64_t>((now + period / 2) / period);
  if (hashes_) std::fprintf(hashes_, "%llu %016llx\n", static_cast<unsigned long long>(tick),
                            static_cast<unsigned long long>(PictureHash(picture)));
  if (!options_.framesDir.empty()) {
    // Room for any 64-bit count: 7 characters, up to 20 digits, 4 for the extension and the final
    // zero make 32. Counting starts at 0, with frame_000000.png.
    char name[32];
    std::snprintf(name, sizeof name, "/frame_%06llu.png", static_cast<unsigned long long>(frames_));
    if (!WritePng(options_.framesDir + name, picture) && failure_.empty())
      failure_ = "cannot write the frame " + options_.framesDir + name;
  }
  if (!options_.videoFile.empty()) {
    // ffmpeg must be told the picture size, so it starts with the first picture rather than in
    // Start. A failed start sets failure_, which keeps later frames from trying again.
    if (videoPid_ < 0 && failure_.empty() && !StartVideo(picture)) failure_ = "cannot start ffmpeg";
    if (videoPipe_ >= 0) WriteVideoFrame(picture);
  }
  ++frames_;
}

pc::Time Recorder::TickPeriod() const {
  const pc::Time period = options_.tickPeriod ? options_.tickPeriod() : 0;
  return period > 0 ? period : pc::kSecond / 70;
}

bool Recorder::StartVideo(const Picture& first) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  videoWidth_ = first.width;
  videoHeight_ = first.height;
  const ShownSize shown = FourByThree(options_.scale);
  // The rate goes over as a fraction, so nothing is lost to rounding. It is fixed here for the
  // whole video, even if tickPeriod answers differently later.
  const std::string rate = std::to_string(pc::kSecond) + "/" + std::to_string(TickPeriod());
  const std::vector<std::string> args = {
      "ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
      "-video_size", std::to_string(videoWidth_) + "x" + std::to_string(videoHeight_), "-framerate", rate,
      "-i", "pipe:0", "-vf",
      "scale=" + std::to_string(shown.width) + ":" + std::to_string(shown.height) + ":flags=neighbor",
      "-c:v", "libx264", "-preset", "veryfast", "-crf", "16", "-pix_fmt", "yuv420p", "-f", "matroska",
      FfmpegPath(videoTemp_)};
  // The child reads from fds[0] as its standard input. The parent then closes its own copy;
  // otherwise a reader would remain after ffmpeg died, and writes would block on a full pipe
  // instead of failing.
  videoPid_ = Spawn(args, fds[0], fds[1]);
  ::close(fds[0]);
  if (videoPid_ < 0) {
    ::close(fds[1]);
    return false;
  }
  videoPipe_ = fds[1];
  return true;
}

void Recorder::WriteVideoFrame(const Picture& picture) {
  const uint8_t* data = picture.rgb.data();
  // ffmpeg was told one size; a picture of another size (a mode change) is fitted to it.
  if (picture.width != videoWidth_ || picture.height != videoHeight_) {
    // Raw video has no frame marks: ffmpeg cuts the stream every width * height * 3 bytes, so one
    // frame of another length would shift all that follow.
    scaled_.resize(static_cast<size_t>(videoWidth_) * videoHeight_ * 3);
    for (int y = 0; y < videoHeight_; ++y) {
      // Takes the nearest source pixel at or before the place: with 240 rows fitted to 480, rows 0
      // and 1 both read row 0, and row 479 reads 479 * 240 / 480 = 239.
      const int sy = y * picture.height / videoHeight_;
      for (int x = 0; x < videoWidth_; ++x) {
        const int sx = x * picture.width / videoWidth_;
        std::memcpy(&scaled_[(static_cast<size_t>(y) * videoWidth_ + x) * 3],
                    &picture.rgb[(static_cast<size_t>(sy) * picture.width + sx) * 3], 3);
      }
    }
    data = scaled_.data();
  }
  if (!WriteAll(videoPipe_, data, static_cast<size_t>(videoWidth_) * videoHeight_ * 3)) {
    // Only the pipe is given up. videoPid_ stays set, so that no second ffmpeg is started and
    // Finish still reaps this one.
    if (failure_.empty()) failure_ = "ffmpeg stopped taking frames";
    ::close(videoPipe_);
    videoPipe_ = -1;
  }
}

void Recorder::Audio(const int16_t* samples, size_t frames, int rate, int channels) {
  std::lock_guard l(lock_);
  if (!started_ || options_.videoFile.empty() || frames == 0 || rate <= 0 || channels <= 0) return;
  if (!audio_) {
    if (audioRate_ != 0) return;  // the file could not be made; no second try
    // Set before the file is opened: a nonzero rate without a file is how the next call recognises
    // the failed attempt.
    audioRate_ = rate;
    audioChannels_ = channels;
    audio_ = std::fopen(audioTemp_.c_str(), "wb");
    if (!audio_) {
      if (failure_.empty()) failure_ = "cannot write the sound for the video";
      return;
    }
    uint8_t header[44];
    // Holds the place of the header with a size of 0; FinishAudioFile overwrites it once the
    // length is known.
    WavHeader(header, rate, channels, 0);
    std::fwrite(header, 1, sizeof header, audio_);
  }
  // The file has one header for all its samples, so a block in another format would play at the
  // wrong speed; it is dropped.
  if (rate != audioRate_ || channels != audioChannels_) return;
  // WAV is little-endian, as is every PC this runs on.
  const size_t bytes = frames * static_cast<size_t>(channels) * 2;
  if (std::fwrite(samples, 1, bytes, audio_) != bytes && failure_.empty()) failure_ = "cannot write the sound";
  audioBytes_ += bytes;
}

// Called with the lock held. Does nothing if no sound ever came.
void Recorder::FinishAudioFile() {
  if (!audio_) return;
  uint8_t header[44];
  WavHeader(header, audioRate_, audioChannels_, audioBytes_);
  std::fseek(audio_, 0, SEEK_SET);
  std::fwrite(header, 1, sizeof header, audio_);
  std::fclose(audio_);
  audio_ = nullptr;
}

bool Recorder::Finish(std::string& error) {
  std::lock_guard l(lock_);
  if (!started_) return true;
  // Frames and sound that arrive from now on are ignored. The lock is held to the end, so their
  // callers wait while ffmpeg finishes.
  started_ = false;
  if (hashes_ && std::fclose(hashes_) != 0 && failure_.empty()) failure_ = "cannot write '" + options_.hashFile + "'";
  hashes_ = nullptr;
  FinishAudioFile();
  // Closing the pipe is what tells ffmpeg that the video is complete. It has to come before Wait,
  // or each side would wait for the other.
  if (videoPipe_ >= 0) {
    ::close(videoPipe_);
    videoPipe_ = -1;
  }
  if (videoPid_ > 0) {
    const bool encoded = Wait(videoPid_);
    videoPid_ = -1;
    const std::string video = FfmpegPath(videoTemp_), audio = FfmpegPath(audioTemp_);
    const bool withAudio = audioBytes_ > 0;
    if (!encoded) {
      if (failure_.empty()) failure_ = "ffmpeg could not encode the video";
    } else {
      // First copy the video as it is; a container that cannot hold H.264 gets it re-encoded.
      std::vector<std::string> mux = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", video};
      // The maps take the picture from the first input and the sound from the second. A silent run
      // leaves the WAV out altogether.
      if (withAudio) mux.insert(mux.end(), {"-i", audio, "-map", "0:v", "-map", "1:a"});
      std::vector<std::string> copy = mux;
      copy.insert(copy.end(), {"-c:v", "copy", FfmpegPath(options_.videoFile)});
      mux.push_back(FfmpegPath(options_.videoFile));
      // The second command names no video codec, so ffmpeg uses its default for the output format.
      // It runs only if the copy failed.
      if (!RunFfmpeg(copy) && !RunFfmpeg(mux) && failure_.empty())
        failure_ = "ffmpeg could not write '" + options_.videoFile + "'";
    }
  }
  std::error_code ignored;
  // The temporary files go whatever the outcome; the error code keeps a failed removal from
  // throwing.
  if (!videoTemp_.empty()) std::filesystem::remove(videoTemp_, ignored);
  if (!audioTemp_.empty()) std::filesystem::remove(audioTemp_, ignored);
  videoTemp_.clear();
  audioTemp_.clear();
  if (!options_.videoFile.empty() && frames_ == 0 && failure_.empty()) failure_ = "the show presented no frame, so there is no video";
  error = failure_;
  return failure_.empty();
}

}  // namespace host

#include "host/audio.h"

#include <SDL.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pc/dma.h"

namespace host {

namespace {

SDL_AudioFormat SdlFormat(const pc::SoundFormat& f) {
  if (f.bits == 16) return f.isSigned ? AUDIO_S16LSB : AUDIO_U16LSB;
  return f.isSigned ? AUDIO_S8 : AUDIO_U8;
}

void FillSilence(const pc::SoundFormat& f, uint8_t* out, size_t bytes) {
  if (f.isSigned) {
    std::memset(out, 0, bytes);
  } else if (f.bits == 8) {
    std::memset(out, 0x80, bytes);
  } else {
    for (size_t i = 0; i < bytes; ++i) out[i] = (i & 1) ? 0x80 : 0x00;
  }
}

uint16_t PowerOfTwoAtMost(uint32_t n) {
  uint32_t p = 64;
  while (p * 2 <= n && p < 4096) p *= 2;
  return static_cast<uint16_t>(p);
}

// Blocks shorter than this are a driver probing the card, not music.
constexpr uint32_t kProbeFrames = 32;

}  // namespace

void ToSigned16(const pc::SoundFormat& format, const uint8_t* data, uint32_t bytes, std::vector<int16_t>& out) {
  out.clear();
  if (format.bits == 16) {
    out.resize(bytes / 2);
    for (size_t i = 0; i < out.size(); ++i) {
      uint16_t v = static_cast<uint16_t>(data[2 * i] | (data[2 * i + 1] << 8));
      if (!format.isSigned) v ^= 0x8000;
      out[i] = static_cast<int16_t>(v);
    }
  } else {
    out.resize(bytes);
    for (size_t i = 0; i < bytes; ++i) {
      const uint8_t v = format.isSigned ? static_cast<uint8_t>(data[i] ^ 0x80) : data[i];
      out[i] = static_cast<int16_t>((v - 128) * 256);
    }
  }
}

// ---------------------------------------------------------------- live

// SDL is set up on the thread that builds the machine: a thread that calls SDL first keeps
// per-thread state that outlives SDL, and the card's blocks end on the interrupt thread.
LiveAudio::LiveAudio(pc::SoundCard& card) : card_(card) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
    sdlReady_ = true;
  } else {
    failure_ = SDL_GetError();
  }
}

LiveAudio::~LiveAudio() {
  Close();
  if (sdlReady_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  // The last user of SDL lets it release what it keeps for the whole process.
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

bool LiveAudio::Open(const pc::SoundFormat& format, uint32_t blockFrames) {
  if (!sdlReady_) return false;
  SDL_AudioSpec want{}, have{};
  want.freq = static_cast<int>(format.rate);
  want.format = SdlFormat(format);
  want.channels = format.channels;
  want.samples = PowerOfTwoAtMost(blockFrames);
  want.callback = Callback;
  want.userdata = this;
  // SDL converts to whatever the device wants; the card's rate and format stay as they are.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device_ == 0) {
    failure_ = SDL_GetError();
    return false;
  }
  {
    std::lock_guard l(lock_);
    format_ = format;
    deviceFrames_ = have.samples;
    blockFrames_ = blockFrames;
    queue_.assign(std::max<size_t>(size_t{format.rate} / 2, 4u * blockFrames) * format.frameBytes(), 0);
    head_ = size_ = 0;
    primed_ = false;
  }
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

void LiveAudio::Close() {
  if (device_ != 0) {
    SDL_CloseAudioDevice(device_);
    device_ = 0;
  }
}

void LiveAudio::Play(const pc::SoundFormat& format, const uint8_t* data, uint32_t bytes) {
  const uint32_t frames = bytes / format.frameBytes();
  if (!triedFormat_ || !(format == format_)) {
    if (frames < kProbeFrames) return;
    Close();
    format_ = format;
    triedFormat_ = true;
    if (!Open(format, frames)) return;
  }
  if (device_ == 0) return;
  std::lock_guard l(lock_);
  while (reported_ < starved_) {
    card_.CountUnderrun();
    ++reported_;
  }
  blockFrames_ = frames;
  const size_t capacity = queue_.size();
  const size_t take = std::min<size_t>(bytes, capacity - size_);  // a device that stopped taking: drop
  for (size_t i = 0; i < take; ++i) queue_[(head_ + size_ + i) % capacity] = data[i];
  size_ += take;
  if (size_ >= WantedFrames() * format_.frameBytes()) primed_ = true;
}

void LiveAudio::Stopped() {
  std::lock_guard l(lock_);
  primed_ = false;
}

int64_t LiveAudio::FramesAhead() const {
  std::lock_guard l(lock_);
  const int64_t queued = static_cast<int64_t>(size_ / format_.frameBytes());
  return queued - static_cast<int64_t>(WantedFrames());
}

size_t LiveAudio::WantedFrames() const {
  // Two device buffers and two blocks: the interrupt thread may be late by a block or so on a
  // busy host before the device notices, and the latency stays about a twentieth of a second.
  return 2 * size_t{deviceFrames_} + 2 * size_t{blockFrames_};
}

void LiveAudio::Callback(void* self, uint8_t* stream, int length) {
  static_cast<LiveAudio*>(self)->Fill(stream, length);
}

void LiveAudio::Fill(uint8_t* stream, int length) {
  std::lock_guard l(lock_);
  const size_t want = static_cast<size_t>(length);
  const size_t take = std::min(want, size_);
  const size_t capacity = queue_.size();
  for (size_t i = 0; i < take; ++i) stream[i] = queue_[(head_ + i) % capacity];
  if (capacity) head_ = (head_ + take) % capacity;
  size_ -= take;
  if (take < want) {
    FillSilence(format_, stream + take, want - take);
    // Only a gap while the card plays is an underrun; before the first blocks and after the
    // card stopped the device just plays silence.
    if (primed_) {
      ++starved_;
      primed_ = false;
    }
  }
}

// ---------------------------------------------------------------- recorded

RecordedAudio::~RecordedAudio() {
  std::string ignored;
  Finish(ignored);
}

bool RecordedAudio::OpenWav(const std::string& path, std::string& error) {
  // Made now, so that a path that cannot be written is reported before the show runs.
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* probe = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!probe) {
    error = "cannot write '" + path + "': " + sf_strerror(nullptr);
    return false;
  }
  sf_close(probe);
  wavPath_ = path;
  wavWanted_ = true;
  return true;
}

bool RecordedAudio::StartWav(const pc::SoundFormat& format) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(format.rate);
  info.channels = format.channels;
  info.format = SF_FORMAT_WAV | (format.bits == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16);
  wav_ = sf_open(wavPath_.c_str(), SFM_WRITE, &info);
  if (!wav_) {
    failure_ = "cannot write '" + wavPath_ + "': " + sf_strerror(nullptr);
    return false;
  }
  return true;
}

void RecordedAudio::SetRecorder(Listener listener) {
  std::lock_guard l(lock_);
  recorder_ = std::move(listener);
}

void RecordedAudio::FirstFrame(pc::Time at) {
  std::lock_guard l(lock_);
  if (recorderFrom_ >= 0) return;
  recorderFrom_ = at;
  if (!pending_.empty()) ToRecorder(pendingFormat_, pending_, pendingStart_);
  pending_.clear();
}

void RecordedAudio::ToRecorder(const pc::SoundFormat& format, const std::vector<int16_t>& samples, pc::Time start) {
  if (!recorder_ || format.rate == 0) return;
  const size_t channels = format.channels;
  size_t frames = samples.size() / channels;
  // Where this block belongs on the recording's own time line, which starts at the first frame.
  const int64_t at = static_cast<int64_t>(
      static_cast<__int128>(start - recorderFrom_) * format.rate / pc::kSecond);
  int64_t skip = static_cast<int64_t>(recorderFrames_) - at;  // already covered (or before the start)
  if (skip < 0) {
    // The card was silent for a while (not started yet, or restarting a block): keep the time.
    const std::vector<int16_t> silence(static_cast<size_t>(-skip) * channels, 0);
    recorder_(silence.data(), static_cast<size_t>(-skip), static_cast<int>(format.rate), format.channels);
    recorderFrames_ += static_cast<uint64_t>(-skip);
    skip = 0;
  }
  if (static_cast<size_t>(skip) >= frames) return;
  frames -= static_cast<size_t>(skip);
  recorder_(samples.data() + static_cast<size_t>(skip) * channels, frames, static_cast<int>(format.rate),
            format.channels);
  recorderFrames_ += frames;
}

void RecordedAudio::Play(const pc::SoundFormat& format, const uint8_t* data, uint32_t bytes) {
  std::lock_guard l(lock_);
  const uint32_t frames = bytes / format.frameBytes();
  if (!started_) {
    if (frames < kProbeFrames) return;
    started_ = true;
    format_ = format;
    if (wavWanted_) StartWav(format);
  }
  // One format per recording; the card changes it only if a driver starts it anew.
  if (!(format == format_)) return;
  ToSigned16(format, data, frames * format.frameBytes(), signed_);
  if (wav_) {
    if (sf_writef_short(wav_, signed_.data(), frames) != static_cast<sf_count_t>(frames) && failure_.empty())
      failure_ = "cannot write '" + wavPath_ + "'";
  }
  framesWritten_ += frames;

  if (!recorder_) return;
  const pc::Time now = pc::Machine::Current().Now();
  const pc::Time start = now - static_cast<pc::Time>(static_cast<__int128>(frames) * pc::kSecond / format.rate);
  if (recorderFrom_ < 0) {
    if (pending_.empty()) {
      pendingStart_ = start;
      pendingFormat_ = format;
    }
    pending_.insert(pending_.end(), signed_.begin(), signed_.end());
    return;
  }
  ToRecorder(format, signed_, start);
}

bool RecordedAudio::Finish(std::string& error) {
  std::lock_guard l(lock_);
  if (wav_) {
    sf_write_sync(wav_);
    sf_close(wav_);
    wav_ = nullptr;
  }
  if (wavWanted_ && !started_ && failure_.empty()) {
    // The card never played: the file stays, empty, so that a script finds what it asked for.
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    if (SNDFILE* f = sf_open(wavPath_.c_str(), SFM_WRITE, &info)) sf_close(f);
  }
  wavWanted_ = false;
  error = failure_;
  return failure_.empty();
}

}  // namespace host

namespace host {

namespace {

constexpr const char kBlasterPrefix[] = "BLASTER=";

}  // namespace

bool ValidCardOption(const std::string& value) {
  pc::DspGeneration g;
  return value == "none" || pc::ParseDspGeneration(value, g);
}

void SetBlaster(std::vector<std::string>& environment, const std::string& card) {
  auto isBlaster = [](const std::string& s) { return s.rfind(kBlasterPrefix, 0) == 0; };
  if (card == "none") {
    std::erase_if(environment, isBlaster);
    return;
  }
  if (std::any_of(environment.begin(), environment.end(), isBlaster)) return;
  pc::SoundCardConfig config;
  pc::ParseDspGeneration(card, config.generation);
  environment.push_back(pc::BlasterString(config));
}

SoundHost::~SoundHost() {
  std::string ignored;
  Finish(ignored);
}

bool SoundHost::Start(pc::Machine& machine, const std::string& card, const std::string& wavFile,
                      std::string& error) {
  machine_ = &machine;
  pc::DmaControllers& dma = pc::AttachDma(machine);
  if (card == "none") {
    if (wavFile.empty()) return true;
    error = "--wav needs a sound card, not --card none";
    return false;
  }
  pc::SoundCardConfig config;
  if (!pc::ParseDspGeneration(card, config.generation)) {
    error = "no sound card generation '" + card + "'";
    return false;
  }
  card_ = &pc::AttachSoundCard(machine, dma, config);
  pc::SoundOutput* output = nullptr;
  if (machine.virtualClock()) {
    recorded_ = std::make_unique<RecordedAudio>();
    if (!wavFile.empty() && !recorded_->OpenWav(wavFile, error)) return false;
    output = recorded_.get();
  } else {
    live_ = std::make_unique<LiveAudio>(*card_);
    output = live_.get();
  }
  std::lock_guard lock(machine.deviceLock());
  card_->SetOutput(output);
  return true;
}

void SoundHost::SetRecorder(RecordedAudio::Listener listener) {
  if (!recorded_ || !machine_) return;
  recorded_->SetRecorder(std::move(listener));
  pc::Machine& machine = *machine_;
  RecordedAudio* recorded = recorded_.get();
  auto previous = machine.onFramePresented;
  machine.onFramePresented = [previous, recorded, &machine] {
    if (previous) previous();
    recorded->FirstFrame(machine.Now());
  };
}

bool SoundHost::Finish(std::string& error) {
  if (finished_ || !card_) return true;
  finished_ = true;
  uint64_t underruns;
  {
    std::lock_guard lock(machine_->deviceLock());
    card_->SetOutput(nullptr);
    underruns = card_->underruns();
  }
  bool ok = true;
  if (recorded_) ok = recorded_->Finish(error);
  if (live_) {
    if (!live_->failure().empty()) std::fprintf(stderr, "mirvel: no sound (%s)\n", live_->failure().c_str());
    live_.reset();
    if (underruns > 0)
      std::fprintf(stderr, "mirvel: the sound ran dry %llu time%s\n", static_cast<unsigned long long>(underruns),
                   underruns == 1 ? "" : "s");
  }
  return ok;
}

}  // namespace host

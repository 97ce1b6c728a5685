// The sound card's output on the host.
//
// Live clock: LiveAudio plays it on the audio device through SDL, at the rate and in the format the
// card really runs, and paces the card by what the device has consumed, so the music neither
// drifts from the pictures nor runs dry while the machine has time.
//
// Virtual clock: RecordedAudio writes it to a WAV file (--wav) and hands it to the video recorder,
// in machine time, so sound and frames stay together.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pc/sound_card.h"

struct sf_private_tag;

namespace host {

// The card's samples as signed 16-bit values, interleaved as they came.
void ToSigned16(const pc::SoundFormat& format, const uint8_t* data, uint32_t bytes, std::vector<int16_t>& out);

class LiveAudio : public pc::SoundOutput {
 public:
  explicit LiveAudio(pc::SoundCard& card);
  ~LiveAudio() override;
  LiveAudio(const LiveAudio&) = delete;
  LiveAudio& operator=(const LiveAudio&) = delete;

  void Play(const pc::SoundFormat& format, const uint8_t* data, uint32_t bytes) override;
  void Stopped() override;
  bool Paces() const override { return device_ != 0; }
  int64_t FramesAhead() const override;

  // Why no device could be opened (empty while none was tried or it worked).
  const std::string& failure() const { return failure_; }
  uint32_t deviceRate() const { return format_.rate; }
  // Times the device found the queue empty while the card played.
  uint64_t starved() const {
    std::lock_guard l(lock_);
    return starved_;
  }

 private:
  bool Open(const pc::SoundFormat& format, uint32_t blockFrames);
  void Close();
  static void Callback(void* self, uint8_t* stream, int length);
  void Fill(uint8_t* stream, int length);
  size_t WantedFrames() const;  // with lock_ held

  pc::SoundCard& card_;
  uint32_t device_ = 0;  // SDL_AudioDeviceID
  pc::SoundFormat format_;
  uint32_t deviceFrames_ = 0;  // the device's own buffer
  uint32_t blockFrames_ = 0;
  std::string failure_;
  bool triedFormat_ = false;
  bool sdlReady_ = false;

  mutable std::mutex lock_;  // the queue, shared with the device's thread
  std::vector<uint8_t> queue_;
  size_t head_ = 0, size_ = 0;
  bool primed_ = false;  // the queue has filled once since the card started
  uint64_t starved_ = 0, reported_ = 0;
};

// The card's output in machine time, for the WAV file and the video recorder.
class RecordedAudio : public pc::SoundOutput {
 public:
  using Listener = std::function<void(const int16_t* samples, size_t frames, int rate, int channels)>;

  RecordedAudio() = default;
  ~RecordedAudio() override;
  RecordedAudio(const RecordedAudio&) = delete;
  RecordedAudio& operator=(const RecordedAudio&) = delete;

  // The file is written in the card's format once the output starts; false with a reason when it
  // cannot be created.
  bool OpenWav(const std::string& path, std::string& error);
  // The video recorder: it hears the sound from the time its first frame was presented on, with
  // silence where the card had not yet started.
  void SetRecorder(Listener listener);
  void FirstFrame(pc::Time at);

  void Play(const pc::SoundFormat& format, const uint8_t* data, uint32_t bytes) override;
  // Closes the file; false with a reason if writing failed.
  bool Finish(std::string& error);

  uint64_t framesWritten() const { return framesWritten_; }

 private:
  bool StartWav(const pc::SoundFormat& format);
  void ToRecorder(const pc::SoundFormat& format, const std::vector<int16_t>& samples, pc::Time start);

  std::mutex lock_;  // blocks arrive on whichever thread moved the clock
  std::string wavPath_;
  sf_private_tag* wav_ = nullptr;
  bool wavWanted_ = false;
  std::string failure_;
  pc::SoundFormat format_;  // the first real block's; later blocks in another format are skipped
  bool started_ = false;
  uint64_t framesWritten_ = 0;
  std::vector<uint8_t> converted_;
  std::vector<int16_t> signed_;

  Listener recorder_;
  pc::Time recorderFrom_ = -1;  // the first frame's time; -1 until then
  uint64_t recorderFrames_ = 0;   // frames handed over, counted from recorderFrom_
  std::vector<int16_t> pending_;  // sound played before the first frame, kept until it comes
  pc::SoundFormat pendingFormat_;
  pc::Time pendingStart_ = 0;
};

}  // namespace host

namespace host {

// The virtual sound card of one run, as the launcher's options ask for it: "1", "2.0", "2.01",
// "3", "4" (the default) or "none".
bool ValidCardOption(const std::string& value);

// The environment the program sees: with a card and no BLASTER of the user's, the string for the
// virtual card is added as a start-up file would set it; without a card any BLASTER is taken out.
void SetBlaster(std::vector<std::string>& environment, const std::string& card);

class SoundHost {
 public:
  SoundHost() = default;
  ~SoundHost();
  SoundHost(const SoundHost&) = delete;
  SoundHost& operator=(const SoundHost&) = delete;

  // Builds the DMA controllers and the card on the machine and connects the card's output: the
  // audio device on the live clock, the WAV file and the recorder on the virtual clock.
  bool Start(pc::Machine& machine, const std::string& card, const std::string& wavFile, std::string& error);
  // The video recorder's sound input (virtual clock); the recording's sound starts with its
  // first frame.
  void SetRecorder(RecordedAudio::Listener listener);
  // After the run: detaches the output, closes the WAV file and, on the live clock, says how
  // often the sound ran dry. False with a reason when the WAV file could not be written.
  bool Finish(std::string& error);

  pc::SoundCard* card() const { return card_; }

 private:
  pc::Machine* machine_ = nullptr;
  pc::SoundCard* card_ = nullptr;
  std::unique_ptr<LiveAudio> live_;
  std::unique_ptr<RecordedAudio> recorded_;
  bool finished_ = false;
};

}  // namespace host

// Recording on the virtual clock: every frame the program presents becomes a PNG (--frames DIR), a
// line of its tick and picture hash (--frame-hashes FILE) and a video frame (--record FILE).
//
// The video is made by ffmpeg in two steps, so that sound can join it without the two streams ever
// waiting on each other: while the show runs, the frames go down a pipe into an H.264 stream in
// FILE.video.mkv and the sound (Audio) into FILE.audio.wav; Finish then lets ffmpeg put both into
// FILE in the container its name asks for, and removes the two.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/frame.h"
#include "pc/board.h"

namespace pc {
class VideoCard;
}

namespace host {

struct RecorderOptions {
  std::string framesDir;   // PNG per frame; empty: none
  std::string hashFile;    // tick and hash per frame; empty: none
  std::string videoFile;   // through ffmpeg; empty: none
  int scale = 3;           // the video is 320x240 times this
  // One timer tick as the timer chip runs it now (empty or 0: 70 Hz). Tick numbers are machine time
  // in these periods, rounded; the video's frame rate is one frame per period.
  std::function<pc::Time()> tickPeriod;
};

// True when an ffmpeg executable is on the PATH.
bool FfmpegAvailable();
// What to tell a user without ffmpeg, in one line.
std::string FfmpegMissingMessage();

// Writes an image as an 8-bit RGB PNG; false on any failure.
bool WritePng(const std::string& path, const Picture& picture);

class Recorder {
 public:
  explicit Recorder(RecorderOptions options);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  bool active() const;
  // Opens the outputs; false with a one-line reason.
  bool Start(std::string& error);
  // Hooks the machine's presented frames (keeping any hook already there) to record the card's
  // picture.
  void Attach(pc::Machine& machine, const pc::VideoCard& card);
  // One presented frame at the given machine time.
  void Frame(const Picture& picture, pc::Time now);
  pc::Time TickPeriod() const;
  // Sound for the video: interleaved signed 16-bit samples as they left the sound card. The first
  // call fixes the rate and the channels.
  void Audio(const int16_t* samples, size_t frames, int rate, int channels);
  // Ends the video and joins the sound to it; false with a one-line reason.
  bool Finish(std::string& error);

  uint64_t framesRecorded() const { return frames_; }

 private:
  bool StartVideo(const Picture& first);
  void WriteVideoFrame(const Picture& picture);
  void FinishAudioFile();

  RecorderOptions options_;
  std::mutex lock_;
  uint64_t frames_ = 0;
  std::FILE* hashes_ = nullptr;
  std::string failure_;  // the first thing that went wrong while recording
  bool started_ = false;

  // ffmpeg's first step, and the two files it joins at the end.
  std::string videoTemp_, audioTemp_;
  int videoPipe_ = -1;
  int videoPid_ = -1;
  int videoWidth_ = 0, videoHeight_ = 0;
  std::vector<uint8_t> scaled_;

  // The sound, as a WAV file whose sizes are written at the end.
  std::FILE* audio_ = nullptr;
  int audioRate_ = 0, audioChannels_ = 0;
  uint64_t audioBytes_ = 0;
};

}  // namespace host

/*
 * Converts between sound files and 16-bit interleaved samples in memory through libsndfile.
 * Reading checks the header before it sizes the buffer, then takes the samples and at most one
 * loop. Writing checks the loop, builds a temporary file with the loop ahead of the samples, and
 * renames it over the target once both went in. Both directions hold a loop as a start frame and
 * the frame after its end, so it passes through without adjustment.
 */
#include "kit/wav.h"

#include <sndfile.h>
#include <unistd.h>

#include <cstdio>

#include "kit/error.h"

namespace kit {

PcmSample ReadWav(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) Fail(path, std::string("not a readable sound file: ") + sf_strerror(nullptr));
  PcmSample s;
  // Closes the handle before reporting, since Fail knows nothing of it.
  auto refuse = [&](const std::string& message) {
    sf_close(file);
    Fail(path, message);
  };
  if (info.channels != 1 && info.channels != 2) refuse(std::to_string(info.channels) + " channels; samples are mono or stereo");
  if (info.samplerate <= 0 || info.samplerate > 200000) refuse("sampling rate " + std::to_string(info.samplerate) + " Hz is out of range");
  // Bounds frames times channels to 31 bits, so stereo stops at 1073741823 frames. The division
  // relies on the channel check above having ruled out zero.
  if (info.frames > 0x7FFFFFFF / info.channels) refuse("too long");
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  s.rate = static_cast<uint32_t>(info.samplerate);
  s.channels = static_cast<uint32_t>(info.channels);
  // Any other encoding, such as 24-bit or float, counts as 16, because the read below converts to
  // 16-bit values anyway.
  s.bits = (subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8) ? 8 : 16;
  s.frames.resize(static_cast<size_t>(info.frames) * info.channels);
  const sf_count_t got = sf_readf_short(file, s.frames.data(), info.frames);
  if (got != info.frames) refuse("sample data ends after frame " + std::to_string(got) + " of " + std::to_string(info.frames));
  SF_INSTRUMENT inst{};
  if (sf_command(file, SFC_GET_INSTRUMENT, &inst, sizeof inst) == SF_TRUE && inst.loop_count > 0) {
    const auto& l = inst.loops[0];
    // The file names the loop's last frame; libsndfile hands over the frame after it.
    if (l.end > l.start && l.end <= static_cast<unsigned>(info.frames)) {
      s.loop = std::make_pair(l.start, l.end);
      s.pingPong = l.mode == SF_LOOP_ALTERNATING;
    }
  }
  sf_close(file);
  return s;
}

void WriteWav(const std::string& path, const PcmSample& sample) {
  // The end may equal the frame count: with 100 frames, 0..100 passes and 0..101 is refused.
  if (sample.loop && (sample.loop->second <= sample.loop->first || sample.loop->second > sample.frameCount()))
    Fail(path, "the loop " + std::to_string(sample.loop->first) + ".." + std::to_string(sample.loop->second) + " does not fit the sample's " +
                   std::to_string(sample.frameCount()) + " frames");
  // Written beside the target and renamed, as every kit output.
  const std::string temp = path + ".tmp" + std::to_string(::getpid());
  SF_INFO info{};
  info.samplerate = static_cast<int>(sample.rate);
  info.channels = static_cast<int>(sample.channels);
  info.format = SF_FORMAT_WAV | (sample.bits == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16);
  SNDFILE* file = sf_open(temp.c_str(), SFM_WRITE, &info);
  if (!file) Fail(path, std::string("cannot write: ") + sf_strerror(nullptr));
  bool ok = true;
  if (sample.loop) {
    // A sampler chunk with the one loop, so that a bank reading the file plays it looped.
    SF_INSTRUMENT inst{};
    inst.gain = 1;
    inst.basenote = 60;
    inst.key_hi = inst.velocity_hi = 127;
    inst.loop_count = 1;
    inst.loops[0].mode = sample.pingPong ? SF_LOOP_ALTERNATING : SF_LOOP_FORWARD;
    inst.loops[0].start = sample.loop->first;
    inst.loops[0].end = sample.loop->second;  // the frame after the loop, as libsndfile counts
    // Set before any samples are written, so that the chunk can go into the header.
    ok = sf_command(file, SFC_SET_INSTRUMENT, &inst, sizeof inst) == SF_TRUE;
  }
  const sf_count_t frames = sample.frameCount();
  ok = ok && sf_writef_short(file, sample.frames.data(), frames) == frames;
  sf_close(file);
  // On failure the temporary file is removed and whatever stood at the target path stays as it
  // was.
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    Fail(path, "write error");
  }
}

}  // namespace kit

// PCM samples read from and written to WAV (or any format libsndfile reads).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kit {

struct PcmSample {
  uint32_t rate = 22050;
  uint32_t channels = 1;  // 1 or 2, interleaved left first
  uint32_t bits = 16;     // 8 or 16
  std::vector<int16_t> frames;  // channels values a frame; 8-bit samples keep their top byte
  std::optional<std::pair<uint32_t, uint32_t>> loop;  // from the file's instrument chunk
  bool pingPong = false;
  uint32_t frameCount() const { return static_cast<uint32_t>(frames.size() / channels); }
};

PcmSample ReadWav(const std::string& path);
void WriteWav(const std::string& path, const PcmSample& sample);

}  // namespace kit

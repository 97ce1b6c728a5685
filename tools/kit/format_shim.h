// Stand-in for format headers that have not landed yet; removed once they do.
#pragma once
#include <cstdint>
#include "scene/chunk_format.h"
namespace texture_format {
constexpr uint32_t kTagDirectory = chunk::Tag("TXRS");
constexpr uint32_t kTagTexels = chunk::Tag("TEXR");
constexpr uint32_t kEntrySize = 8;
constexpr uint32_t kAtlasWidth = 256;
constexpr uint32_t kTexelSize = 4;
}  // namespace texture_format
namespace keyframe_format {
constexpr uint32_t kTagKeys = chunk::Tag("KEYS");
constexpr uint32_t kTagEnvelopes = chunk::Tag("ENVL");
constexpr uint32_t kChannels = 9;
constexpr int32_t kFrameRate = 0x00460000;
constexpr uint32_t kFlagLoop = 1;
}  // namespace keyframe_format

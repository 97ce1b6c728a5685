// Scene files (".scn"): chunks LOAD (objects), LGHT (lights) and CMRA (camera), LOAD first.
#pragma once

#include <cstdint>

#include "scene/chunk_format.h"

namespace scene_format {
constexpr uint32_t kTagObjects = chunk::Tag("LOAD");
constexpr uint32_t kTagLights = chunk::Tag("LGHT");
constexpr uint32_t kTagCamera = chunk::Tag("CMRA");

// LOAD entry: parent i32 (-1 none), hide u32 (Fixed), name 8 bytes (zero-terminated if shorter).
constexpr uint32_t kObjectSize = 16;
constexpr uint32_t kObjectParent = 0;
constexpr uint32_t kObjectHide = 4;
constexpr uint32_t kObjectName = 8;
constexpr uint32_t kNameChars = 8;

// LGHT entry: parent i32, link i32 (both unused), colour 3 bytes, level u8, 12 unused bytes.
constexpr uint32_t kLightSize = 24;
constexpr uint32_t kLightParent = 0;
constexpr uint32_t kLightLink = 4;
constexpr uint32_t kLightColour = 8;
constexpr uint32_t kLightLevel = 11;
constexpr uint32_t kLightExtra = 12;
constexpr uint32_t kLightExtraSize = 12;

// CMRA record.
constexpr uint32_t kCameraSize = 40;
constexpr uint32_t kCameraParent = 0;
constexpr uint32_t kCameraLink = 4;
constexpr uint32_t kCameraLens = 8;
constexpr uint32_t kCameraAmbientColour = 12;
constexpr uint32_t kCameraAmbientLevel = 15;
constexpr uint32_t kCameraReserved1 = 16;
constexpr uint32_t kCameraReserved2 = 20;
constexpr uint32_t kCameraReserved3 = 24;
constexpr uint32_t kCameraFadeLevel = 28;
constexpr uint32_t kCameraReserved4 = 32;
constexpr uint32_t kCameraFadeColour = 36;

constexpr int32_t kNoParent = -1;
// Object files are found as this prefix + name + this extension.
constexpr char kObjectDirectory[] = "objects/";
constexpr char kObjectExtension[] = ".3do";
}  // namespace scene_format

// Scene and keyframe files from a JSON scene description (docs/scene-format.md).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/curves.h"

namespace kit {

struct SceneOut {
  struct Object {
    std::string name;  // object file name, upper case, at most 8 characters
    int32_t parent = -1;
    int32_t hide = 0;  // Fixed
  };
  struct Light {
    std::array<uint8_t, 3> rgb{255, 255, 255};
    uint8_t level = 255;
  };
  struct Camera {
    int32_t parent = -1;
    int32_t lens = 0x33333;
    std::array<uint8_t, 3> ambientRgb{255, 255, 255};
    uint8_t ambientLevel = 0;
    int32_t fadeLevel = 0;
    std::array<uint8_t, 3> fadeRgb{0, 0, 0};
  };
  std::vector<Object> objects;
  std::vector<Light> lights;
  std::optional<Camera> camera;
};

std::vector<uint8_t> WriteScene(const SceneOut& scene);

// A scene description turned into both files, with the curves the keyframes were made from.
struct BuiltScene {
  SceneOut scene;
  KeyframesOut keyframes;
  std::vector<std::array<Curve, kChannels>> trackCurves;
  std::vector<std::array<double, kChannels>> trackRest;
  std::vector<Curve> envelopeCurves;
  std::vector<double> envelopeRest;
};

BuiltScene BuildScene(const std::string& path);

// The largest distance, in units of 1/65536, between what the program's stepping shows on any
// frame and the curve it was made from.
double WorstKeyframeError(const BuiltScene& built);

int SceneCommand(const std::vector<std::string>& args);

}  // namespace kit

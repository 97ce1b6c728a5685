// Renders one frame of a scene through the program's own render path, in a virtual PC.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kit {

constexpr int32_t kRenderWidth = 320;
constexpr int32_t kRenderHeight = 200;

struct RenderRequest {
  std::string source;      // a program file with its archive, or a folder of loose resource files
  std::string scene;       // base name: anims/SCENE.scn with anims/SCENE.anm
  std::string background;  // the same for the background scene; empty for none
  uint32_t tick = 0;
};

// The 320x200 frame drawn at the tick, 3 bytes a pixel in frame-buffer order (blue, green, red).
std::vector<uint8_t> RenderScene(const RenderRequest& request);

// Writes a 24-bit image given in frame-buffer byte order as an RGB PNG.
void WritePng(const std::string& path, const std::vector<uint8_t>& bgr, int32_t width, int32_t height);

// mirvel-kit render SOURCE SCENE --tick N [--background SCENE] -o OUT.png
int RenderCommand(const std::vector<std::string>& args);

}  // namespace kit

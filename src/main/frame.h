// Drawing one frame of the show into the off-screen image: the background scene, turned with the
// main scene's camera, and the main scene over it. Shared by the frame loop and the kit's render.
#pragma once

#include <cstdint>

#include "scene/keyframes.h"
#include "scene/scene.h"

struct Viewport {
  int32_t x, y, width, height;  // screen pixels
};

// The frame of the sets' current values (already stepped): makes the 24-bit image current with the
// viewport clip, applies the main camera, clears the viewport to black, draws the background
// scene when there is one and then the main scene, each through the polygon list with its fade.
// The image stays the current surface.
void DrawFrame(uint8_t* image, int32_t imageWidth, int32_t imageHeight, const Viewport& viewport,
               Scene& mainScene, const KeyframeSet& mainSet, Scene* backgroundScene,
               const KeyframeSet* backgroundSet);

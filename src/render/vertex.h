// The per-object, per-frame vertex records: one ScreenVertex per mesh point and one LitNormal
// per mesh normal, owned by the scene object and filled by the transform and lighting code.
#pragma once

#include <cstdint>

#include "render/fixed.h"

struct ScreenVertex {
  Fixed x, y;  // pixels, 16.16
  Fixed z;     // camera-space depth
};

// 16 bytes: the rotated normal, then the lit colour in frame-buffer order and a pad byte.
struct LitNormal {
  Fixed x, y, z;
  uint8_t colour[4];
};
static_assert(sizeof(LitNormal) == 16);

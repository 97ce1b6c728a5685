// Per-object transform, lighting and projection, and the renderer state they share: the bound
// render target, the projection taken from the camera, the view matrix, ambient and lights.
// ScreenVertex and LitNormal (render/vertex.h) are the per-object records written here.
#pragma once

#include <cstdint>

#include "render/fixed.h"
#include "render/matrix.h"
#include "render/vertex.h"

struct SceneObject;
struct SceneLight;
struct SceneCamera;

// Depths below this (1.25) are not projected; polygons using such points are not drawn.
inline constexpr Fixed NearLimit = 0x14000;

// The window of the surface the renderer draws into, always 3 bytes per pixel. rows has
// height + 1 entries (the last is the row just below the window).
struct RenderTarget {
  uint8_t* const* rows;
  int32_t width;
  int32_t height;
  Fixed maxX;  // width * 65536 - 1
  Fixed maxY;  // height * 65536 - 1
};

// State read by triangle setup, the span loops, outlines and the fade.
const RenderTarget& CurrentRenderTarget();
// 65536 bytes, [a + 256 * b] = a * b / 255; null until the first successful BindRenderTarget.
const uint8_t* BlendTable();

void SetAspect(int32_t width, int32_t height);
bool BindRenderTarget();
void ApplyCameraSettings(const SceneCamera& camera);
void SetProjection(Fixed k);
void SetViewMatrix(const Matrix* view);  // null: world coordinates are camera coordinates
// colour: byte 0 in bits 0..7, byte 1 in bits 8..15, byte 2 in bits 16..23.
void SetAmbient(uint32_t colour, Fixed level);
void SetLights(uint32_t count, const SceneLight* lights);

void LightNormals(uint32_t count, LitNormal* normals);
// Builds the projection rows from an object's world matrix, the view matrix and the screen
// scale; TransformAndProject uses them.
void PrepareProjection(const Matrix& world);
void TransformAndProject(uint32_t count, const Vec3* points, ScreenVertex* vertices);
void RenderObject(SceneObject& object);

// Back to the start-up state (aspect 1.0, nothing bound, no view, no lights, no blend table).
// For tests.
void RenderStateReset();

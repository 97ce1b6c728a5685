// The polygon list: culls submitted polygons, sorts them far to near and draws them, then
// fades the frame.
#pragma once

#include <cstdint>

#include "render/fixed.h"
#include "render/transform.h"

struct Polygon;

struct DrawItem {
  const Polygon* polygon;
  const ScreenVertex* screenVertices;
  const LitNormal* litNormals;
  int32_t key;  // depth key; the sort replaces it by the item's bucket
};

inline constexpr uint32_t PolyListBuckets = 4096;

bool PolyListCreate(uint32_t capacity);
void PolyListFree();
void PolyListReset();
void PolyListAdd(const Polygon& polygon, const ScreenVertex* screenVertices,
                 const LitNormal* litNormals);
void PolyListDraw();

// The function PolyListDraw hands each item to; null restores DrawPolygon. Lets tests see the
// drawing order.
using PolygonDrawer = void (*)(const Polygon& polygon, const ScreenVertex* screenVertices,
                               const LitNormal* litNormals);
void PolyListSetDrawer(PolygonDrawer drawer);

// Items kept since the last reset, in submission order; for tests and diagnostics.
uint32_t PolyListCount();
const DrawItem* PolyListItems();

// colour: byte 0 in bits 0..7, byte 1 in bits 8..15, byte 2 in bits 16..23.
void SetFade(uint32_t colour, Fixed level);
void ApplyFade();

#include "render/polylist.h"

#include "platform/extender.h"
#include "render/draw_polygon.h"
#include "scene/mesh.h"

namespace {

struct PolyList {
  uint32_t capacity;
  DrawItem* items;
  DrawItem** order;
  uint32_t* buckets;
  uint32_t count;
  DrawItem* nextFree;
  int32_t minKey;
  int32_t maxKey;
};

PolyList list{};
PolygonDrawer drawer = nullptr;

struct Fade {
  uint32_t level;  // 0..255
  uint8_t colour[3];  // premultiplied by level / 255
};

Fade fade{};

// The fade works a row in pieces of whole pixels (a 320-pixel row in one).
constexpr int32_t kFadeRowBytes = 960;

// Index of the highest set bit; value is not 0.
int HighestBit(uint32_t value) { return 31 - __builtin_clz(value); }

}  // namespace

bool PolyListCreate(uint32_t capacity) {
  PolyListFree();
  // The item array's size must fit the allocator's 32-bit request.
  if (capacity > UINT32_MAX / sizeof(DrawItem)) return false;
  auto* items = static_cast<DrawItem*>(MemAlloc(static_cast<uint32_t>(capacity * sizeof(DrawItem))));
  auto* order = static_cast<DrawItem**>(MemAlloc(static_cast<uint32_t>(capacity * sizeof(DrawItem*))));
  auto* buckets = static_cast<uint32_t*>(MemAlloc(PolyListBuckets * sizeof(uint32_t)));
  if (!items || !order || !buckets) {
    MemFree(items);
    MemFree(order);
    MemFree(buckets);
    return false;
  }
  list.capacity = capacity;
  list.items = items;
  list.order = order;
  list.buckets = buckets;
  PolyListReset();
  return true;
}

void PolyListFree() {
  MemFree(list.items);
  MemFree(list.order);
  MemFree(list.buckets);
  list = PolyList{};
}

void PolyListReset() {
  list.count = 0;
  list.nextFree = list.items;
  list.maxKey = 0;
  list.minKey = 2000000000;
}

void PolyListAdd(const Polygon& polygon, const ScreenVertex* screenVertices,
                 const LitNormal* litNormals) {
  if (list.count >= list.capacity) return;
  const ScreenVertex& s1 = screenVertices[polygon.pointIndex[0]];
  const ScreenVertex& s2 = screenVertices[polygon.pointIndex[1]];
  const ScreenVertex& s3 = screenVertices[polygon.pointIndex[2]];
  if (s1.z < NearLimit && s2.z < NearLimit && s3.z < NearLimit) return;

  // Counter-clockwise on screen (y downwards) faces the viewer; edge-on is dropped. The
  // differences wrap in 32 bits as on the original hardware; the products are exact.
  const auto dx2 = static_cast<int32_t>(static_cast<uint32_t>(s2.x) - static_cast<uint32_t>(s1.x));
  const auto dy2 = static_cast<int32_t>(static_cast<uint32_t>(s2.y) - static_cast<uint32_t>(s1.y));
  const auto dx3 = static_cast<int32_t>(static_cast<uint32_t>(s3.x) - static_cast<uint32_t>(s1.x));
  const auto dy3 = static_cast<int32_t>(static_cast<uint32_t>(s3.y) - static_cast<uint32_t>(s1.y));
  const auto cross = static_cast<int64_t>(static_cast<uint64_t>(int64_t{dx2} * dy3) -
                                          static_cast<uint64_t>(int64_t{dx3} * dy2));
  if (cross >= 0) return;

  const int32_t key = (s1.z >> 2) + (s2.z >> 2) + (s3.z >> 2);
  if (key >= list.maxKey) list.maxKey = key;
  if (key <= list.minKey) list.minKey = key;
  for (Edge* edge : polygon.edge) {
    if (edge) ++edge->visibleCount;
  }

  DrawItem* item = list.nextFree++;
  item->polygon = &polygon;
  item->screenVertices = screenVertices;
  item->litNormals = litNormals;
  item->key = key;
  ++list.count;
}

void PolyListDraw() {
  const uint32_t count = list.count;
  if (count != 0) {
    DrawItem** order = list.order;
    const auto range = static_cast<uint32_t>(list.maxKey) - static_cast<uint32_t>(list.minKey);
    if (range == 0) {
      for (uint32_t i = 0; i < count; ++i) order[i] = &list.items[i];
    } else {
      // 12-bit buckets spanning the scene's whole depth range, farthest first. The counting
      // sort keeps submission order within a bucket, so later polygons end up in front.
      uint32_t* buckets = list.buckets;
      for (uint32_t b = 0; b < PolyListBuckets; ++b) buckets[b] = 0;
      const int top = HighestBit(range);
      const int shift = top > 11 ? top - 11 : 0;
      const auto minKey = static_cast<uint32_t>(list.minKey);
      for (uint32_t i = 0; i < count; ++i) {
        DrawItem& item = list.items[i];
        const uint32_t bucket = 4095 - ((static_cast<uint32_t>(item.key) - minKey) >> shift);
        item.key = static_cast<int32_t>(bucket);
        ++buckets[bucket];
      }
      uint32_t start = 0;
      for (uint32_t b = 0; b < PolyListBuckets; ++b) {
        const uint32_t n = buckets[b];
        buckets[b] = start;
        start += n;
      }
      for (uint32_t i = 0; i < count; ++i) {
        DrawItem& item = list.items[i];
        order[buckets[item.key]++] = &item;
      }
    }
    const PolygonDrawer draw = drawer ? drawer : DrawPolygon;
    for (uint32_t i = 0; i < count; ++i) {
      draw(*order[i]->polygon, order[i]->screenVertices, order[i]->litNormals);
    }
  }
  ApplyFade();
}

void PolyListSetDrawer(PolygonDrawer newDrawer) { drawer = newDrawer; }

uint32_t PolyListCount() { return list.count; }
const DrawItem* PolyListItems() { return list.items; }

void SetFade(uint32_t colour, Fixed level) {
  int32_t l = level >> 8;
  if (l < 0) l = 0;
  if (l > 255) l = 255;
  fade.level = static_cast<uint32_t>(l);
  for (int k = 0; k < 3; ++k) {
    const uint32_t c = (colour >> (8 * k)) & 0xFF;
    fade.colour[k] = static_cast<uint8_t>(c * fade.level / 255);
  }
}

void ApplyFade() {
  if (fade.level == 0) return;
  const uint8_t* blend = BlendTable();
  const RenderTarget& target = CurrentRenderTarget();
  if (!blend || !target.rows) return;
  // Each byte keeps (255 - L) / 255 of itself (the blend table's floor(p * (255 - L) / 255),
  // computed here in 16-bit lanes so that the loop vectorises) and gains the premultiplied fade
  // byte, taken from one row of the fade colour repeated.
  const uint32_t keep = 255 - fade.level;
  const int32_t rowBytes = 3 * target.width;
  uint8_t addend[kFadeRowBytes];
  const int32_t chunk = rowBytes < kFadeRowBytes ? rowBytes : kFadeRowBytes;
  for (int32_t i = 0; i < chunk; ++i) addend[i] = fade.colour[i % 3];
  for (int32_t y = 0; y < target.height; ++y) {
    uint8_t* p = target.rows[y];
    for (int32_t done = 0; done < rowBytes; done += chunk) {
      const int32_t n = rowBytes - done < chunk ? rowBytes - done : chunk;
      uint8_t* __restrict q = p + done;
      for (int32_t i = 0; i < n; ++i) {
        const uint16_t x = static_cast<uint16_t>(q[i] * keep);  // at most 65025
        q[i] = static_cast<uint8_t>(((x + 1 + (x >> 8)) >> 8) + addend[i]);
      }
    }
  }
}

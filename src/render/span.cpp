#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "render/raster.h"
#include "render/transform.h"
#include "scene/mesh.h"

namespace {

// Edge positions and attributes wrap as the 32-bit registers they were written for.
inline Fixed Add(Fixed a, Fixed b) { return static_cast<Fixed>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }

// 8.16 accumulators: bits 16..23 are the integer part, which wraps at 256.
[[maybe_unused]] inline uint32_t Whole(uint32_t accumulator) { return (accumulator >> 16) & 0xFF; }

struct Gradients {
  uint32_t u, v;
  uint32_t channel[3];
};

struct Accumulators {
  uint32_t u, v;
  uint32_t channel[3];
};

// What the pixel loops share over the whole triangle.
struct SpanContext {
  const uint8_t* blend;
  const uint8_t* texels;
  uint32_t mask;
  uint8_t colour[3];
  Gradients step;
#if defined(__SSE2__)
  // For the vector loops, per value (u, v, then the channels): its step times 0, 1, 2 and 3, and
  // its step over a group of four pixels; and the masks of TexelAt in every lane.
  __m128i ramp[5], group[5];
  // The light of pixel k of a group as the channels' steps times k (lanes 0 to 2, lane 3 is 0),
  // and its step over a group.
  __m128i lightRamp[4], lightGroup;
  __m128i rowMask, columnMask;
#endif
};

// Pixel stores through a byte pointer may alias anything, so the loops keep the texture base and
// mask in locals rather than reading them from the context for every pixel.
// Texel (Whole(u) & mask, Whole(v) & mask), with the mask pre-shifted: rowMask = (mask & 0xFF) << 8
// and columnMask = mask & 0xFF pick the row and column straight from the accumulators.
[[maybe_unused]] inline const uint8_t* TexelAt(const uint8_t* texels, uint32_t rowMask, uint32_t columnMask, uint32_t u,
                                               uint32_t v) {
  return texels + 4 * (((v >> 8) & rowMask) | ((u >> 16) & columnMask));
}

// Texels and pixels are read and written as little-endian words: byte 0 is bits 0..7.
static_assert(std::endian::native == std::endian::little);

// A pixel's three bytes, stored as four: the fourth lands on the next pixel's first byte, which
// that pixel's own store overwrites. Only the span's last pixel is stored as three bytes.
inline void StoreWide(uint8_t* p, uint32_t bgr) { std::memcpy(p, &bgr, 4); }
inline void StoreLast(uint8_t* p, uint32_t bgr) {
  p[0] = static_cast<uint8_t>(bgr);
  p[1] = static_cast<uint8_t>(bgr >> 8);
  p[2] = static_cast<uint8_t>(bgr >> 16);
}
inline uint32_t Load4(const uint8_t* t) {
  uint32_t w;
  std::memcpy(&w, t, 4);
  return w;
}

// floor(a * b / 255) for bytes a and b, which is the blend table's entry a + 256 * b. The
// textured gouraud loop computes it rather than look it up: its lookups wander over all 64 KB of
// the table and miss the first-level cache, where the multiply and two adds cost a few cycles.
[[maybe_unused]] inline uint32_t Scale255(uint32_t a, uint32_t b) {
  const uint32_t x = a * b;
  return (x + 1 + (x >> 8)) >> 8;
}

// Four pixels at a time with SSE2 (every x86-64 processor has it): one 32-bit lane or four 16-bit
// lanes per pixel, each computing exactly what the pixel-at-a-time loop does; the texel loads
// stay scalar. A group reads and writes its own twelve bytes of the row and no others, and none
// of its loads overlaps an earlier group's store in part, so no load waits on a store.
#if defined(__SSE2__)
#define MIRVEL_VECTOR_SPANS 1

// An accumulator for pixels 0 to 3 of a group, from its value at pixel 0 and the context's ramp.
inline __m128i RampFrom(uint32_t start, __m128i ramp) {
  return _mm_add_epi32(_mm_set1_epi32(static_cast<int>(start)), ramp);
}
inline __m128i Broadcast(uint32_t x) { return _mm_set1_epi32(static_cast<int>(x)); }
inline uint32_t FirstLane(__m128i x) { return static_cast<uint32_t>(_mm_cvtsi128_si32(x)); }

// The texel coordinates of four pixels at a time: u and v of pixels 0 to 3 of the next group in
// the lanes, the texel number worked out as TexelAt does in every lane at once.
struct TexelWalk {
  __m128i u, v;
  __m128i du, dv;  // over a group
  __m128i rowMask, columnMask;

  TexelWalk(uint32_t u0, uint32_t v0, const SpanContext& ctx)
      : u(RampFrom(u0, ctx.ramp[0])),
        v(RampFrom(v0, ctx.ramp[1])),
        du(ctx.group[0]),
        dv(ctx.group[1]),
        rowMask(ctx.rowMask),
        columnMask(ctx.columnMask) {}

  // The texels of the next four pixels, one to a lane.
  __m128i Next(const uint8_t* texels) {
    alignas(16) uint32_t index[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 8), rowMask),
                                                                    _mm_and_si128(_mm_srli_epi32(u, 16), columnMask)));
    u = _mm_add_epi32(u, du);
    v = _mm_add_epi32(v, dv);
    return _mm_set_epi32(static_cast<int>(Load4(texels + 4 * index[3])), static_cast<int>(Load4(texels + 4 * index[2])),
                         static_cast<int>(Load4(texels + 4 * index[1])),
                         static_cast<int>(Load4(texels + 4 * index[0])));
  }
  // u and v of the next pixel after the groups taken.
  uint32_t NextU() const { return FirstLane(u); }
  uint32_t NextV() const { return FirstLane(v); }
};

// Four pixels' twelve bytes, one pixel to a 32-bit lane with its fourth byte 0.
inline __m128i LoadGroup(const uint8_t* p) {
  const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));                           // bytes 0..7
  const __m128i high = _mm_srli_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 4)), 16);  // 6..11
  const __m128i pairs = _mm_unpacklo_epi64(low, high);  // pixels 0 and 1, 2 and 3, 48 bits each
  const __m128i first = _mm_and_si128(pairs, _mm_set_epi32(0, 0xFFFFFF, 0, 0xFFFFFF));
  const __m128i second = _mm_and_si128(_mm_slli_epi64(pairs, 8), _mm_set_epi32(0xFFFFFF, 0, 0xFFFFFF, 0));
  return _mm_or_si128(first, second);
}

// The inverse of LoadGroup, for lanes whose fourth byte is 0.
inline void StoreGroup(uint8_t* p, __m128i bgr) {
  const __m128i first = _mm_and_si128(bgr, _mm_set_epi32(0, 0xFFFFFF, 0, 0xFFFFFF));
  const __m128i second = _mm_srli_epi64(_mm_and_si128(bgr, _mm_set_epi32(-1, 0, -1, 0)), 8);
  const __m128i pairs = _mm_or_si128(first, second);  // 48 bits in each half
  const __m128i bytes = _mm_or_si128(_mm_move_epi64(pairs), _mm_slli_si128(_mm_srli_si128(pairs, 8), 6));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), bytes);
  const uint32_t last = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
  std::memcpy(p + 8, &last, 4);
}

// The first n (1 to 4) pixels of a group, as the pixel-at-a-time loops store them.
inline void StorePart(uint8_t* p, __m128i bgr, int32_t n) {
  alignas(16) uint32_t lane[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lane), bgr);
  for (int32_t i = 0; i + 1 < n; ++i) StoreWide(p + 3 * i, lane[i]);
  StoreLast(p + 3 * (n - 1), lane[n - 1]);
}

// The first n (1 to 3) pixels of a group as LoadGroup gives them, reading no byte past them.
inline __m128i LoadPart(const uint8_t* p, int32_t n) {
  alignas(16) uint32_t lane[4] = {};
  for (int32_t i = 0; i < n; ++i) lane[i] = p[3 * i] | p[3 * i + 1] << 8 | p[3 * i + 2] << 16;
  return _mm_load_si128(reinterpret_cast<const __m128i*>(lane));
}

// Scale255 in every 16-bit lane, for lanes below 256 (in 32-bit lanes too, whose high halves are 0),
// as floor(x / 255) = (x * 0x8081) >> 23, which holds for every 16-bit x: a high multiply and a
// shift in place of Scale255's two adds and two shifts.
inline __m128i Scale255(__m128i a, __m128i b) {
  const __m128i x = _mm_mullo_epi16(a, b);
  return _mm_srli_epi16(_mm_mulhi_epu16(x, _mm_set1_epi16(static_cast<int16_t>(0x8081))), 7);
}

#endif

// Two pixels per store, one single pixel first when the span is odd.
void FlatSpan(uint8_t* p, int32_t n, const SpanContext& ctx, Accumulators&) {
  const uint8_t pair[6] = {ctx.colour[0], ctx.colour[1], ctx.colour[2], ctx.colour[0], ctx.colour[1], ctx.colour[2]};
  if (n & 1) {
    std::memcpy(p, pair, 3);
    p += 3;
  }
  for (int32_t i = n >> 1; i > 0; --i, p += 6) std::memcpy(p, pair, 6);
}

void GouraudSpan(uint8_t* p, int32_t n, const SpanContext& ctx, Accumulators& acc) {
  uint32_t c0 = acc.channel[0], c1 = acc.channel[1], c2 = acc.channel[2];
  const uint32_t d0 = ctx.step.channel[0], d1 = ctx.step.channel[1], d2 = ctx.step.channel[2];
  for (; n > 0; --n, p += 3) {
    p[0] = static_cast<uint8_t>(c0 >> 16);
    p[1] = static_cast<uint8_t>(c1 >> 16);
    p[2] = static_cast<uint8_t>(c2 >> 16);
    c0 += d0;
    c1 += d1;
    c2 += d2;
  }
}

#ifdef MIRVEL_VECTOR_SPANS

// Stored pixel by pixel, the texel numbers worked out four at a time.
void TextureSpan(uint8_t* p, int32_t n, const SpanContext& ctx, Accumulators& acc) {
  const uint8_t* texels = ctx.texels;
  TexelWalk walk(acc.u, acc.v, ctx);
  for (; n > 4; n -= 4, p += 12) {
    const __m128i t = walk.Next(texels);
    StoreWide(p, FirstLane(t));
    StoreWide(p + 3, FirstLane(_mm_srli_si128(t, 4)));
    StoreWide(p + 6, FirstLane(_mm_srli_si128(t, 8)));
    StoreWide(p + 9, FirstLane(_mm_srli_si128(t, 12)));
  }
  if (n > 0) StorePart(p, walk.Next(texels), n);
}

// A last group of fewer than four pixels reads texels for all four (a masked texel is always
// inside the texture) and stores only its own.
void TexturedGouraudSpan(uint8_t* p, int32_t n, const SpanContext& ctx, Accumulators& acc) {
  const uint8_t* texels = ctx.texels;
  TexelWalk walk(acc.u, acc.v, ctx);
  // The light one pixel to a vector, the channels in lanes 0 to 2: the high halves of two pixels'
  // accumulators pack into 16-bit lanes beside their texels' bytes, and lane 3 (alpha times 0)
  // leaves each pixel's fourth byte 0.
  const __m128i start = _mm_set_epi32(0, static_cast<int>(acc.channel[2]), static_cast<int>(acc.channel[1]),
                                      static_cast<int>(acc.channel[0]));
  __m128i l0 = _mm_add_epi32(start, ctx.lightRamp[0]), l1 = _mm_add_epi32(start, ctx.lightRamp[1]),
          l2 = _mm_add_epi32(start, ctx.lightRamp[2]), l3 = _mm_add_epi32(start, ctx.lightRamp[3]);
  const __m128i step = ctx.lightGroup, zero = _mm_setzero_si128(), byte = _mm_set1_epi16(0xFF);
  for (; n > 0; n -= 4, p += 12) {
    const __m128i t = walk.Next(texels);
    const __m128i light01 =
        _mm_and_si128(_mm_packs_epi32(_mm_srai_epi32(l0, 16), _mm_srai_epi32(l1, 16)), byte);  // Whole, exactly
    const __m128i light23 = _mm_and_si128(_mm_packs_epi32(_mm_srai_epi32(l2, 16), _mm_srai_epi32(l3, 16)), byte);
    const __m128i lit =
        _mm_packus_epi16(Scale255(_mm_unpacklo_epi8(t, zero), light01), Scale255(_mm_unpackhi_epi8(t, zero), light23));
    if (n < 4) {
      StorePart(p, lit, n);
      break;
    }
    StoreGroup(p, lit);
    l0 = _mm_add_epi32(l0, step);
    l1 = _mm_add_epi32(l1, step);
    l2 = _mm_add_epi32(l2, step);
    l3 = _mm_add_epi32(l3, step);
  }
}

// The table's two entries computed as Scale255 in 16-bit lanes, four to a pixel: opaque and clear
// texels need no case of their own. The fourth lane's result is dropped. A last group of fewer
// than four pixels reads and writes only its own pixels.
void AlphaTextureSpan(uint8_t* p, int32_t n, const SpanContext& ctx, Accumulators& acc) {
  const uint8_t* texels = ctx.texels;
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(255);
  TexelWalk walk(acc.u, acc.v, ctx);
  for (; n > 0; n -= 4, p += 12) {
    const __m128i t = walk.Next(texels);
    const __m128i d = n >= 4 ? LoadGroup(p) : LoadPart(p, n);
    const __m128i tLow = _mm_unpacklo_epi8(t, zero), tHigh = _mm_unpackhi_epi8(t, zero);
    const __m128i aLow = _mm_shufflehi_epi16(_mm_shufflelo_epi16(tLow, 0xFF), 0xFF);
    const __m128i aHigh = _mm_shufflehi_epi16(_mm_shufflelo_epi16(tHigh, 0xFF), 0xFF);
    const __m128i low =
        _mm_add_epi16(Scale255(tLow, aLow), Scale255(_mm_unpacklo_epi8(d, zero), _mm_sub_epi16(full, aLow)));
    const __m128i high =
        _mm_add_epi16(Scale255(tHigh, aHigh), Scale255(_mm_unpackhi_epi8(d, zero), _mm_sub_epi16(full, aHigh)));
    const __m128i blended = _mm_and_si128(_mm_packus_epi16(low, high), _mm_set1_epi32(0xFFFFFF));
    if (n < 4) {
      StorePart(p, blended, n);
      break;
    }
    StoreGroup(p, blended);
  }
}

#else

void TextureSpan(uint8_t* p, int32_t n, const SpanContext& ctx, Accumulators& acc) {
  uint32_t u = acc.u, v = acc.v;
  const uint32_t du = ctx.step.u, dv = ctx.step.v;
  const uint8_t* texels = ctx.texels;
  const uint32_t columnMask = ctx.mask & 0xFF, rowMask = columnMask << 8;
  for (; n > 1; --n, p += 3) {
    StoreWide(p, Load4(TexelAt(texels, rowMask, columnMask, u, v)));
    u += du;
    v += dv;
  }
  if (n == 1) StoreLast(p, Load4(TexelAt(texels, rowMask, columnMask, u, v)));
}

inline uint32_t LitTexel(const uint8_t* t, uint32_t c0, uint32_t c1, uint32_t c2) {
  return Scale255(Whole(c0), t[0]) | Scale255(Whole(c1), t[1]) << 8 | Scale255(Whole(c2), t[2]) << 16;
}

void TexturedGouraudSpan(uint8_t* p, int32_t n, const SpanContext& ctx, Accumulators& acc) {
  uint32_t u = acc.u, v = acc.v;
  uint32_t c0 = acc.channel[0], c1 = acc.channel[1], c2 = acc.channel[2];
  const uint32_t du = ctx.step.u, dv = ctx.step.v;
  const uint32_t d0 = ctx.step.channel[0], d1 = ctx.step.channel[1], d2 = ctx.step.channel[2];
  const uint8_t* texels = ctx.texels;
  const uint32_t columnMask = ctx.mask & 0xFF, rowMask = columnMask << 8;
  for (; n > 1; --n, p += 3) {
    StoreWide(p, LitTexel(TexelAt(texels, rowMask, columnMask, u, v), c0, c1, c2));
    u += du;
    v += dv;
    c0 += d0;
    c1 += d1;
    c2 += d2;
  }
  if (n == 1) StoreLast(p, LitTexel(TexelAt(texels, rowMask, columnMask, u, v), c0, c1, c2));
}

void AlphaTextureSpan(uint8_t* p, int32_t n, const SpanContext& ctx, Accumulators& acc) {
  uint32_t u = acc.u, v = acc.v;
  const uint32_t du = ctx.step.u, dv = ctx.step.v;
  const uint8_t* blend = ctx.blend;
  const uint8_t* texels = ctx.texels;
  const uint32_t columnMask = ctx.mask & 0xFF, rowMask = columnMask << 8;
  for (; n > 0; --n, p += 3) {
    const uint32_t t = Load4(TexelAt(texels, rowMask, columnMask, u, v));
    const uint32_t a = t >> 24;
    if (a == 255) {
      StoreLast(p, t);
    } else if (a != 0) {
      const uint8_t* over = blend + 256 * a;
      const uint8_t* under = blend + 256 * (255 - a);
      p[0] = static_cast<uint8_t>(over[t & 0xFF] + under[p[0]]);
      p[1] = static_cast<uint8_t>(over[(t >> 8) & 0xFF] + under[p[1]]);
      p[2] = static_cast<uint8_t>(over[(t >> 16) & 0xFF] + under[p[2]]);
    }
    u += du;
    v += dv;
  }
}

#endif

inline void TakeSecondEdge(SetupAttribute& a) {
  a.left = a.second;
  a.leftPerRow = a.secondPerRow;
}

inline void AdvanceRow(SetupAttribute& a) {
  a.left = Add(a.left, a.leftPerRow);
  a.atZero = Add(a.atZero, a.atZeroPerRow);
}

template <bool kTexture, bool kGouraud, void (*kSpan)(uint8_t*, int32_t, const SpanContext&, Accumulators&)>
void RowLoop(TriangleSetup& s, const RenderTarget& target, const SpanContext& ctx) {
  const int32_t w = target.width;
  for (int32_t row = s.firstRow; row <= s.lastRow; ++row) {
    if (row == s.switchRow) {
      if (s.chainSide == ChainSide::Left) {
        s.leftX = s.secondX;
        s.leftSlope = s.secondSlope;
        if constexpr (kTexture) {
          TakeSecondEdge(s.u);
          TakeSecondEdge(s.v);
        }
        if constexpr (kGouraud)
          for (SetupAttribute& c : s.channel) TakeSecondEdge(c);
      } else {
        s.rightX = s.secondX;
        s.rightSlope = s.secondSlope;
      }
      s.switchRow = NoSwitchRow;
    }

    int32_t xStart = s.leftX >> 16;
    if (xStart < 0) xStart = 0;
    int32_t xEnd = s.rightX >> 16;
    if (xEnd > w) xEnd = w;
    if (xEnd > xStart) {
      // Left of the window the span starts from the values at x = 0; otherwise from the edge,
      // without correcting for the distance to the first pixel centre.
      const bool clipped = s.leftX < 0;
      Accumulators acc{};
      if constexpr (kTexture) {
        acc.u = static_cast<uint32_t>(clipped ? s.u.atZero : s.u.left);
        acc.v = static_cast<uint32_t>(clipped ? s.v.atZero : s.v.left);
      }
      if constexpr (kGouraud)
        for (int i = 0; i < 3; ++i)
          acc.channel[i] = static_cast<uint32_t>(clipped ? s.channel[i].atZero : s.channel[i].left);
      kSpan(target.rows[row] + 3 * xStart, xEnd - xStart, ctx, acc);
    }

    s.leftX = Add(s.leftX, s.leftSlope);
    s.rightX = Add(s.rightX, s.rightSlope);
    if constexpr (kTexture) {
      AdvanceRow(s.u);
      AdvanceRow(s.v);
    }
    if constexpr (kGouraud)
      for (SetupAttribute& c : s.channel) AdvanceRow(c);
  }
}

}  // namespace

void FillTriangle(TriangleSetup& s) {
  const RenderTarget& target = CurrentRenderTarget();
  if (target.rows == nullptr) return;
  // Rows outside the window are never drawn, whatever the record says.
  if (s.firstRow < 0) s.firstRow = 0;
  if (s.lastRow > target.height - 1) s.lastRow = target.height - 1;

  SpanContext ctx{};
  ctx.blend = BlendTable();
  ctx.texels = s.texels;
  ctx.mask = s.mask;
  std::memcpy(ctx.colour, s.colour, 3);
  ctx.step.u = static_cast<uint32_t>(s.u.perPixel);
  ctx.step.v = static_cast<uint32_t>(s.v.perPixel);
  for (int i = 0; i < 3; ++i) ctx.step.channel[i] = static_cast<uint32_t>(s.channel[i].perPixel);
#ifdef MIRVEL_VECTOR_SPANS
  const uint32_t steps[5] = {ctx.step.u, ctx.step.v, ctx.step.channel[0], ctx.step.channel[1], ctx.step.channel[2]};
  for (int i = 0; i < 5; ++i) {
    const uint32_t d = steps[i];
    ctx.ramp[i] = _mm_set_epi32(static_cast<int>(3 * d), static_cast<int>(2 * d), static_cast<int>(d), 0);
    ctx.group[i] = Broadcast(4 * d);
  }
  for (uint32_t k = 0; k < 4; ++k)
    ctx.lightRamp[k] = _mm_set_epi32(0, static_cast<int>(k * steps[4]), static_cast<int>(k * steps[3]),
                                     static_cast<int>(k * steps[2]));
  ctx.lightGroup =
      _mm_set_epi32(0, static_cast<int>(4 * steps[4]), static_cast<int>(4 * steps[3]), static_cast<int>(4 * steps[2]));
  ctx.columnMask = Broadcast(ctx.mask & 0xFF);
  ctx.rowMask = Broadcast((ctx.mask & 0xFF) << 8);
#endif

  const uint32_t mode = s.mode;
  const bool blendMissing = ctx.blend == nullptr;
  if ((mode & PolyTextured) == 0) {
    if (mode & PolyGouraud)
      RowLoop<false, true, GouraudSpan>(s, target, ctx);
    else
      RowLoop<false, false, FlatSpan>(s, target, ctx);
  } else if (ctx.texels == nullptr) {
    return;
  } else if (mode & PolyTextureAlpha) {
    if (!blendMissing) RowLoop<true, false, AlphaTextureSpan>(s, target, ctx);
  } else if (mode & PolyGouraud) {
    if (!blendMissing) RowLoop<true, true, TexturedGouraudSpan>(s, target, ctx);
  } else {
    RowLoop<true, false, TextureSpan>(s, target, ctx);
  }
}

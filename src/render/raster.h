// The triangle set-up record and the span fill that turns it into pixels of the bound render
// target: a row loop that switches the chain side to its second edge at the middle row, clips
// each row to the window and fills the span with one of five pixel loops.
#pragma once

#include <cstdint>

#include "render/fixed.h"

struct Edge;
struct Polygon;
struct ScreenVertex;
struct LitNormal;

enum class ChainSide : uint8_t {
  Left,   // the middle corner lies left of the long edge; the left side changes edges
  Right,  // the middle corner lies right of the long edge; the right side changes edges
};

// switchRow once the chain side has taken its second edge (or when there is none).
inline constexpr int32_t NoSwitchRow = -1;

// One interpolated quantity (u, v or a colour channel) of a triangle.
struct SetupAttribute {
  Fixed left;          // on the left edge at the current row
  Fixed leftPerRow;    // its change per row along that edge
  Fixed second;        // where the left chain's second edge starts (at switchRow)
  Fixed secondPerRow;  // its change per row along the second edge
  Fixed perPixel;      // change per pixel along a row
  Fixed atZero;        // at x = 0 of the current row, used when the left edge lies left of the window
  Fixed atZeroPerRow;
};

struct SetupCorner {
  Fixed x;
  Fixed y;
};

struct TriangleSetup {
  uint32_t mode;  // the polygon's flag word

  int32_t firstRow;
  int32_t switchRow;  // NoSwitchRow when none
  int32_t lastRow;    // inclusive
  ChainSide chainSide;

  Fixed leftX, leftSlope;
  Fixed rightX, rightSlope;
  Fixed secondX, secondSlope;  // the chain side's second edge, at switchRow

  uint8_t colour[3];  // flat colour, frame-buffer byte order

  // Textured modes: texel (0, 0) (rows 256 texels apart) and the mask of both integer coordinates.
  const uint8_t* texels;
  uint32_t mask;
  SetupAttribute u, v;
  // Gouraud modes: the three channels in frame-buffer order, integer part 0..255.
  SetupAttribute channel[3];

  // For the outliner: the corners from the top, the edge values before the fill advanced them, and
  // the edge records of the sides A-B, B-C and C-A (any may be null).
  SetupCorner a, b, c;
  Fixed outlineLeftX, outlineRightX;
  Fixed outlineLeftSlope, outlineRightSlope;
  int32_t outlineSwitchRow;
  const Edge* edgeAB;
  const Edge* edgeBC;
  const Edge* edgeCA;
};

// Everything constant over the triangle, for a polygon of the list with its object's screen
// vertices and lit normals; false when the polygon is rejected and nothing is to be drawn.
bool SetupTriangle(const Polygon& polygon, const ScreenVertex* screenVertices, const LitNormal* litNormals,
                   TriangleSetup& setup);

// Fills the triangle into the bound render target, advancing the record's current-row values.
void FillTriangle(TriangleSetup& setup);

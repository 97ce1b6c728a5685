// Triangle setup: draws one polygon of the list into the bound render target.
#pragma once

#include "render/transform.h"

struct Polygon;

void DrawPolygon(const Polygon& polygon, const ScreenVertex* screenVertices,
                 const LitNormal* litNormals);

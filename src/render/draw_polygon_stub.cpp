/*
 * Provides a DrawPolygon that draws nothing; PolyListDraw still sorts and fades around it.
 */
#include "render/draw_polygon.h"

void DrawPolygon(const Polygon&, const ScreenVertex*, const LitNormal*) {}

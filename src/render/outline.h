// Dark anti-aliased lines along the silhouette edges of a polygon just filled: edges that exactly
// one kept polygon of the frame names. The two pixels that straddle the edge are darkened in
// proportion to the edge's sub-pixel position, sharing one pixel's worth of darkness.
#pragma once

#include "render/raster.h"

// Outlines the sides A-B, C-A and B-C (in that order) of a filled triangle whose edge records
// are each named once in the current frame.
void DrawSilhouetteEdges(const TriangleSetup& setup);

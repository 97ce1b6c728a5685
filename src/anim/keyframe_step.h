// Plays a keyframe set one frame at a time by adding forward differences.
#pragma once

#include "scene/keyframes.h"

// Evaluates frame currentFrame. 1 while further frames remain; 0 when the frame just evaluated
// was the last, when the set had already ended, or when it has no tracks.
int StepKeyframes(KeyframeSet& set);

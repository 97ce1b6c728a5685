// Brings a scene to the current animation state each frame and hands it to the renderer.
#pragma once

#include "scene/keyframes.h"
#include "scene/scene.h"

// Track values into the placements (objects in load order, then lights, then the camera) and
// envelope values into their targets.
void ApplyKeyframes(const KeyframeSet& set, Scene& scene);
// The heading, pitch and bank of the set's last track (its camera) into the scene's camera.
void CopyCameraRotation(const KeyframeSet& set, Scene& scene);
void ApplySceneCamera(const Scene& scene);
// world = parent.world * T * R * S; normalMatrix the rotation with z mirrored, composed with
// the parent's.
void BuildObjectMatrices(SceneObject& object);
// view = R^-1 * T(-position) * S, then the inverse of the parent's own placement; also applies
// the camera settings and sets the view matrix.
void BuildViewMatrix(SceneCamera& camera);
// All matrices, the lights, and every visible object into the polygon list.
void UpdateScene(Scene& scene);

/*
 * Composes a frame in two passes over one image: the polygon list is emptied before each pass and
 * drawn at its end, so the main scene paints over a finished background.
 */
#include "main/frame.h"

#include "anim/scene_eval.h"
#include "render/polylist.h"
#include "render/transform.h"
#include "video/surface.h"

void DrawFrame(uint8_t* image, int32_t imageWidth, int32_t imageHeight, const Viewport& viewport,
               Scene& mainScene, const KeyframeSet& mainSet, Scene* backgroundScene,
               const KeyframeSet* backgroundSet) {
  SetSurface(image, imageWidth, imageHeight, 24, imageWidth * 3);
  SetClip(viewport.x, viewport.y, viewport.x + viewport.width - 1, viewport.y + viewport.height - 1);
  ApplySceneCamera(mainScene);
  BindRenderTarget();
  FillRect(0, 0, viewport.width - 1, viewport.height - 1, 0);

  if (backgroundScene != nullptr && backgroundSet != nullptr) {
    PolyListReset();
    ApplyKeyframes(*backgroundSet, *backgroundScene);
    // Follows ApplyKeyframes so that the main set's camera rotation is in place when UpdateScene
    // runs.
    CopyCameraRotation(mainSet, *backgroundScene);
    UpdateScene(*backgroundScene);
    PolyListDraw();
  }

  PolyListReset();
  ApplyKeyframes(mainSet, mainScene);
  UpdateScene(mainScene);
  PolyListDraw();
}

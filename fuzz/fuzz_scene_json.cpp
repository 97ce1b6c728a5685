// The scene description: built into scene and keyframe files, which the program's loaders must
// then take, and the keyframes stepped through.
#include "anim/keyframe_step.h"
#include "fuzz_kit.h"
#include "kit/scene.h"
#include "scene/keyframes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::KitFile("scene.json", data, size);
  std::vector<uint8_t> keyframes;
  fuzz::Refusable([&] {
    const kit::BuiltScene built = kit::BuildScene(path);
    kit::WriteScene(built.scene);
    keyframes = kit::WriteKeyframes(built.keyframes);
  });
  if (keyframes.empty()) return 0;
  fuzz::Program program({{"scene   .anm", keyframes}});
  KeyframeSet* set = LoadKeyframes("anims/scene.anm");
  if (!set) std::abort();  // the kit wrote a file the program refuses
  for (int f = 0; f < 100000 && StepKeyframes(*set) != 0; ++f) {
  }
  FreeKeyframes(set);
  return 0;
}

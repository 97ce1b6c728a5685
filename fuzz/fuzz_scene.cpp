// The scene loader: the show's member replaced by the input, then a few frames drawn from it.
#include "fuzz_show.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ShowInput(fuzz::kSceneKey, data, size);
  return 0;
}

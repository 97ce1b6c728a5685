// The BLASTER variable: the input is its value. A card sits at 220h on line 5 with DMA 1 and 5,
// so that settings naming it go on to the card's detection and set-up.
#include <cstring>

#include "fuzz_support.h"
#include "pc/dma.h"
#include "pc/sound_card.h"
#include "sound/sound_blaster.h"

namespace {

pc::Machine& MachineWithCard() {
  static pc::Machine& machine = [] () -> pc::Machine& {
    pc::Machine& m = fuzz::SharedMachine();
    pc::AttachSoundCard(m, pc::AttachDma(m), pc::SoundCardConfig{});
    return m;
  }();
  return machine;
}

// The environment block as the machine builds it: strings, an empty one, a count, the path.
void SetEnvironment(const uint8_t* data, size_t size) {
  constexpr size_t kRoom = 0x1000 - 64;
  static const char kName[] = "PATH=C:\\DOS\0BLASTER=";
  uint8_t* block = pc::LowMemory() + pc::EnvironmentBlock();
  std::memset(block, 0, 0x1000);
  std::memcpy(block, kName, sizeof kName - 1);
  const size_t n = std::min(size, kRoom - sizeof kName);
  std::memcpy(block + sizeof kName - 1, data, n);
  size_t end = sizeof kName - 1 + n;
  block[end++] = 0;
  block[end++] = 0;
  block[end++] = 1;
  block[end++] = 0;
  std::memcpy(block + end, "C:\\MIRVEL.EXE", 14);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pc::Machine& machine = MachineWithCard();
  SetEnvironment(data, size);
  const int64_t before = machine.liveAllocations();
  if (SoundDetect() == kSoundMarker) {
    if (SoundInit() == 1) {
      if (SoundShutdown() != 1) std::abort();
    }
  }
  soundMarker = 0;
  if (machine.liveAllocations() != before) std::abort();
  return 0;
}

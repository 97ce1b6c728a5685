// mirvel-kit module-wav: plays a music module through the program's own player and mixer and
// writes what the sound card would have played as a WAV file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kit {

struct ModuleWavOptions {
  uint32_t rate = 44100;
  uint32_t channels = 2;
  uint32_t bits = 16;
  uint32_t maxSeconds = 3600;  // a module without an end stops here
};

// Returns the number of output frames written.
uint64_t RenderModuleWav(const std::string& module, const std::string& out, const ModuleWavOptions& options);

int ModuleWavCommand(const std::vector<std::string>& args);

}  // namespace kit

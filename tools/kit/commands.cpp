#include "kit/commands.h"

#include "kit/module_wav.h"

namespace kit {

namespace {
// One entry per subcommand; the writers and importers add theirs here.
const Command kCommands[] = {
    {"module-wav", "MODULE OUT.wav [--rate R] [--channels 1|2] [--bits 8|16] [--seconds S]", "play a music module into a WAV file", ModuleWavCommand},
    {nullptr, nullptr, nullptr, nullptr},
};
}  // namespace

std::span<const Command> Commands() { return std::span<const Command>(kCommands, sizeof kCommands / sizeof kCommands[0] - 1); }

}  // namespace kit

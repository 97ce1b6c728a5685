#include "kit/commands.h"

namespace kit {

namespace {
// One entry per subcommand; the writers and importers add theirs here.
const Command kCommands[] = {
    {nullptr, nullptr, nullptr, nullptr},
};
}  // namespace

std::span<const Command> Commands() { return std::span<const Command>(kCommands, sizeof kCommands / sizeof kCommands[0] - 1); }

}  // namespace kit

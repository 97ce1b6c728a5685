#include "kit/commands.h"

#include "kit/render.h"

namespace kit {

namespace {
// One entry per subcommand; the writers and importers add theirs here.
const Command kCommands[] = {
    {"render", "SOURCE SCENE --tick N [--background SCENE] -o OUT.png", "one frame of a scene as the program draws it", RenderCommand},
    {nullptr, nullptr, nullptr, nullptr},
};
}  // namespace

std::span<const Command> Commands() { return std::span<const Command>(kCommands, sizeof kCommands / sizeof kCommands[0] - 1); }

}  // namespace kit

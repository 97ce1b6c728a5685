#include "kit/commands.h"

#include "kit/mesh.h"
#include "kit/module.h"
#include "kit/synth.h"
#include "kit/scene.h"
#include "kit/textures.h"

namespace kit {

namespace {
// One entry per subcommand; the writers and importers add theirs here.
const Command kCommands[] = {
    {"mesh", "IN.obj -o OUT.3do [options]", "object file from an OBJ model", MeshCommand},
    {"module", "BANK.json SONG.mid -o OUT.dms", "music module from an instrument bank and a MIDI file", ModuleCommand},
    {"scene", "IN.json -o OUT.scn", "scene file and its keyframe file (OUT.anm) from a JSON scene", SceneCommand},
    {"synth", "DESC.json -o OUT.wav", "instrument sample by synthesis, written as WAV", SynthCommand},
    {"textures", "IN.png... -o OUT.tex", "texture file (and OUT.tex.json map) from PNG images", TexturesCommand},
    {nullptr, nullptr, nullptr, nullptr},
};
}  // namespace

std::span<const Command> Commands() { return std::span<const Command>(kCommands, sizeof kCommands / sizeof kCommands[0] - 1); }

}  // namespace kit

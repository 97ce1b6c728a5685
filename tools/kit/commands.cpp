/*
 * Holds the table that ties a subcommand's name to its usage text, its one-line summary and the
 * function that runs it, and hands that table out as a read-only span. A new subcommand needs only
 * its include and a row above the closing null row.
 */
#include "kit/commands.h"

#include "kit/dump.h"
#include "kit/mesh.h"
#include "kit/module.h"
#include "kit/module_wav.h"
#include "kit/render.h"
#include "kit/scene.h"
#include "kit/synth.h"
#include "kit/textures.h"

namespace kit {

namespace {
// One entry per subcommand; the writers and importers add theirs here.
const Command kCommands[] = {
    {"dump", "FILE [--summary]", "readable listing of any of the formats, with problems found", DumpCommand},
    {"mesh", "IN.obj -o OUT.3do [--textures MAP] [--crease DEG] [--scale F] [--keep-axes] [--outline]", "object file from an OBJ model", MeshCommand},
    {"module", "BANK.json SONG.mid -o OUT.dms [--tail SECONDS]", "music module from an instrument bank and a MIDI file", ModuleCommand},
    {"scene", "IN.json -o OUT.scn", "scene file and its keyframe file (OUT.anm) from a JSON scene", SceneCommand},
    {"synth", "DESC.json -o OUT.wav", "instrument sample by synthesis, written as WAV", SynthCommand},
    {"textures", "IN.png... -o OUT.tex", "texture file (and OUT.tex.json map) from PNG images", TexturesCommand},
    {"render", "SOURCE SCENE --tick N [--background SCENE] -o OUT.png", "one frame of a scene as the program draws it", RenderCommand},
    {"module-wav", "MODULE OUT.wav [--rate R] [--channels 1|2] [--bits 8|16] [--seconds S]", "play a music module into a WAV file", ModuleWavCommand},
    {nullptr, nullptr, nullptr, nullptr},
};
}  // namespace

// The length leaves out the closing all-null row: eight commands make nine rows, and the span
// covers eight. That row must stay last, or a real command would be dropped instead.
std::span<const Command> Commands() { return std::span<const Command>(kCommands, sizeof kCommands / sizeof kCommands[0] - 1); }

}  // namespace kit

// Writes the seed inputs of every fuzz target: small valid files of each format, made with the
// kit's own writers. Usage: write_seeds FOLDER (one subfolder per target).
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_show.h"
#include "kit/module.h"
#include "kit/render.h"
#include "kit/wav.h"
#include "music/module_format.h"

namespace {

// Set once in main before the first Put. Every target folder is created under it, and the
// temporary image and sample files lie directly in it.
std::string root;

// Creates the target's folder on each call and ignores the result, since a second seed for the
// same target finds it already there. mkdir makes one level only, so root has to exist first. A
// folder that could not be made shows up as a failed fopen, which aborts. An existing seed of the
// same name is overwritten.
void Put(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string dir = root + "/" + target;
  ::mkdir(dir.c_str(), 0755);
  FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

void PutText(const std::string& target, const std::string& name, const std::string& text) {
  Put(target, name, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> Slurp(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) std::abort();
  // c is an int so that a 0xFF byte (255) stays distinct from EOF; as a char the loop could stop
  // in the middle of the data.
  for (int c; (c = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(f);
  return bytes;
}

namespace mf = module_file;

// Lays an event out as code, channel, parameters. The code is derived from the parameter count as
// well as the command, so the count is not stored separately: NoteOn on channel 0 with {40}
// becomes three bytes, the last two being 0 and 40.
std::vector<uint8_t> Event(mf::EventCommand c, uint8_t channel, std::vector<uint8_t> parameters) {
  std::vector<uint8_t> e = {mf::EventCode(c, static_cast<uint32_t>(parameters.size())), channel};
  e.insert(e.end(), parameters.begin(), parameters.end());
  return e;
}

// Appends one delay byte, one count byte and then the events back to back. The count is cut to
// eight bits, so a group can hold at most 255 events.
void Group(std::vector<uint8_t>& stream, uint8_t delay, const std::vector<std::vector<uint8_t>>& events) {
  stream.push_back(delay);
  stream.push_back(static_cast<uint8_t>(events.size()));
  for (const auto& e : events) stream.insert(stream.end(), e.begin(), e.end());
}

// Four channels, two instruments over a looped ping-pong mono sample and a stereo 16-bit one,
// a volume envelope; the stream ends or runs on as `end` says.
std::vector<uint8_t> Module(bool end) {
  using C = mf::EventCommand;
  kit::ModuleOut m;
  m.title = "seed";
  m.channels = 4;
  kit::PcmSample mono;
  mono.bits = 8;
  for (int i = 0; i < 300; ++i) mono.frames.push_back(static_cast<int16_t>(std::lround(9000 * std::sin(i * 0.2))));
  kit::PcmSample stereo;
  stereo.channels = 2;
  // Runs from -16000 to 399 * 80 - 16000 = 15920, so each value fits int16_t without wrapping.
  for (int i = 0; i < 400; ++i) stereo.frames.push_back(static_cast<int16_t>(i * 80 - 16000));
  m.samples = {{"mono", mono}, {"stereo", stereo}};
  m.settings.resize(3);
  // Sample, setting and envelope numbers count from 1, while the vectors count from 0: sample 1 is
  // m.samples[0], and the 3 in the key map below means m.settings[2].
  m.settings[0].sample = 1;
  m.settings[0].loopStart = 50;
  // Equal to the mono sample's length of 300, so the loop reaches its very end; a shorter sample
  // needs a smaller loopEnd here and in settings[2].
  m.settings[0].loopEnd = 300;
  m.settings[0].flags = mf::kSettingLoop | mf::kSettingPingPong;
  m.settings[1].sample = 2;
  m.settings[1].pan = -8000;
  m.settings[1].pitchFactor = 0x18000;
  m.settings[2].sample = 1;
  m.settings[2].flags = mf::kSettingStereoOffset | mf::kSettingLoop;
  m.settings[2].loopEnd = 300;
  m.envelopes.resize(1);
  m.envelopes[0].points = {{20, 0xC000}, {40, 0x2000}, {30, 0}};
  m.instruments.resize(2);
  for (int k = 0; k < 96; ++k) {
    // The low 16 bits hold the setting number and the high 16 bits k * 16. Key 47 gives 0x02F00001
    // and key 48 gives 0x03000003, so both mono settings are reachable from one instrument. The
    // largest high part, 95 * 16 = 1520, fits easily.
    m.instruments[0].keyMap[k] = (k < 48 ? 1u : 3u) | (static_cast<uint32_t>(k * 16) << 16);
    m.instruments[1].keyMap[k] = 2;
  }
  m.instruments[0].envelope = 1;
  // Each channel gets its instrument before its first note. Channels 0 to 2 are used; channel 3 is
  // declared but has no events.
  Group(m.stream, 0, {Event(C::SetInstrument, 0, {1}), Event(C::NoteOn, 0, {40}), Event(C::SetInstrument, 1, {2}),
                      Event(C::NoteOn, 1, {60}), Event(C::SetPan, 1, {0x40}), Event(C::SetVolume, 0, {0xC0})});
  Group(m.stream, 20, {Event(C::PitchBend, 0, {0x00, 0x08}), Event(C::VolumeSlide, 1, {0xF0}),
                       Event(C::SetInstrument, 2, {1}), Event(C::NoteOnRelative, 2, {60}),
                       Event(C::SetStereoOffset, 2, {0x10})});
  Group(m.stream, 30, {Event(C::KeyOff, 0, {0}), Event(C::SetPosition, 1, {0x20, 0x00})});
  Group(m.stream, 40, {Event(C::KeyOff, 1, {0}), Event(C::KeyOff, 2, {0})});
  // The two module seeds differ in this group alone. Without it the stream stops right after the
  // key-offs, with no end event.
  if (end) Group(m.stream, 10, {Event(C::EndOfSong, 0, {0})});
  return kit::WriteModule(m);
}

// A type-1 file: a tempo track and a track of notes, bends and controllers on two channels.
std::vector<uint8_t> Midi() {
  // MIDI chunk lengths are big-endian, so the top byte goes first: 18 is written as 0, 0, 0, 18.
  auto be32 = [](std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 3; i >= 0; --i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
  };
  // Takes the chunk length from the body itself, so events can be added to a track without
  // correcting a number by hand.
  auto track = [&](std::vector<uint8_t>& file, const std::vector<uint8_t>& body) {
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    be32(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
  };
  // The header body is 6 bytes: format 1, two tracks, 96 ticks per quarter note. The track count
  // must match the number of track calls below.
  std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96};
  // The first tempo is 0x07A120 = 500000 microseconds per quarter note. After 0x60 = 96 ticks, one
  // quarter note, it changes to 0x03D090 = 250000, twice as fast.
  track(file, {0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20, 0x60, 0xFF, 0x51, 3, 0x03, 0xD0, 0x90, 0, 0xFF, 0x2F, 0});
  // Some events omit the status byte and reuse the last one (running status): "0x10 36 0" after
  // the 0x99 note is a note-on with velocity 0, which ends key 36 after 16 ticks. Controllers 101,
  // 100 and 6 likewise share one 0xB0 and set the bend range to 12 semitones.
  track(file, {0, 0xC0, 5, 0, 0xB0, 7, 100, 0, 0x90, 60, 100, 0x30, 0x80, 60, 0, 0, 0x99, 36, 90, 0x10, 36, 0,
               0, 0xE0, 0, 0x50, 0x20, 0x90, 64, 80, 0, 0xB0, 101, 0, 0, 100, 0, 0, 6, 12, 0x40, 0x80, 64, 0,
               0, 0xFF, 0x2F, 0});
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_seeds FOLDER\n");
    return 2;
  }
  root = argv[1];
  ::mkdir(root.c_str(), 0755);
  fuzz::SharedMachine();

  Put("fuzz_mesh", "show.3do", fuzz::ShowMesh());
  Put("fuzz_scene", "show.scn", fuzz::ShowScene());
  Put("fuzz_keyframes", "show.anm", fuzz::ShowKeyframes());
  Put("fuzz_textures", "show.tex", fuzz::ShowTextures());
  Put("fuzz_module", "ends.dms", Module(true));
  Put("fuzz_module", "runs_on.dms", Module(false));
  Put("fuzz_midi", "song.mid", Midi());
  // The name is the first four characters plus the string's length, which keeps settings with the
  // same start apart: the first two become A22016 and A22010. A new string with an equal start and
  // length would overwrite an older seed.
  for (const char* b : {"A220 I5 D1 H5 T6", "A220 I5 D1", "a220 i5 d1 h5", "A240 I7 D3 H7 P330 T6", "A2Z0 I5 D1 H5"})
    PutText("fuzz_blaster", std::string(b).substr(0, 4) + std::to_string(std::string(b).size()), b);

  // Faces come with and without texture and normal indices. Negative indices count back from the
  // last vertex: with eight defined, -5 -6 -2 -1 means 4 3 7 8, the same corners as the final
  // face.
  PutText("fuzz_obj", "cube.obj",
          "mtllib model.mtl\no cube\nv -0.5 -0.5 0.5\nv 0.5 -0.5 0.5\nv 0.5 0.5 0.5\nv -0.5 0.5 0.5\n"
          "v -0.5 -0.5 -0.5\nv 0.5 -0.5 -0.5\nv 0.5 0.5 -0.5\nv -0.5 0.5 -0.5\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
          "vn 0 0 1\nusemtl tex\nf 1/1/1 2/2/1 3/3/1 4/4/1\nusemtl red\nf 6 5 8 7\nf 2 6 7 3\ns 1\nf 5 1 4 8\n"
          "usemtl flat\nf 5 6 2 1\nf -5 -6 -2 -1\ng top\nf 4 3 7 8\n");
  PutText("fuzz_mtl", "cube.mtl",
          "newmtl red\nKd 1 0 0\nillum 2\nnewmtl tex\nKd 1 1 1\nillum 2\nmap_Kd textures/brick.png\n"
          "newmtl flat\nKd 0 0.5 1\nillum 0\noutline 1\nnewmtl other\nKd 0.2 0.2 0.2\nrefl small.png\n");
  // Key times appear both as "t" and as "tick", and the parents form a chain from camera to wheel
  // to body.
  PutText("fuzz_scene_json", "scene.json",
          R"({"frames": 300, "objects": [{"name": "body", "mesh": "car", "position": [1, 2, 3],)"
          R"( "keys": {"rotation": [{"t": 0, "v": [0, 10, 0]}, {"t": 2, "v": [720, -30, 45], "tension": 0.4}],)"
          R"( "x": [{"tick": 0, "v": -2, "interp": "linear"}, {"tick": 200, "v": 3.5, "interp": "hold"}]},)"
          R"( "hideKeys": [{"tick": 0, "v": true}, {"tick": 70, "v": false}]},)"
          R"( {"name": "wheel", "mesh": "cube", "parent": "body", "hidden": true}],)"
          R"( "lights": [{"colour": [255, 128, 0], "intensity": 0.8, "direction": [0, 0, -1],)"
          R"( "intensityKeys": [{"t": 0, "v": 0}, {"t": 3, "v": 1}]}],)"
          R"( "camera": {"parent": "wheel", "lens": 2.5, "ambient": [10, 20, 30], "ambientLevel": 0.4,)"
          R"( "fade": [255, 255, 255], "fadeLevel": 1, "position": [0, 1, 8],)"
          R"( "fadeKeys": [{"t": 0, "v": 1}, {"t": 2, "v": 0, "interp": "hold"}]}})");
  // The lead's two zones meet without overlap at keys 63 and 64. The drum zone names just its
  // sample, leaving every other zone field out.
  PutText("fuzz_bank_json", "bank.json",
          R"({"title": "seed", "channels": 8,)"
          R"( "samples": {"tone": {"file": "tone.wav", "loop": [10, 200], "pingpong": true}, "click": {"file": "click.wav"}},)"
          R"( "envelopes": {"pluck": {"points": [[0.2, 0.5], [1.0, 0]], "sustain": true}},)"
          R"( "instruments": [{"name": "lead", "program": 0, "envelope": "pluck",)"
          R"( "zones": [{"sample": "tone", "keys": [0, 63], "root": 60, "fineTune": -28, "volume": 0.8, "pan": -0.5},)"
          R"( {"sample": "tone", "keys": [64, 127], "root": 72, "pitchFactor": 0.5}]},)"
          R"( {"name": "drums", "channel": 10, "zones": [{"sample": "click"}]}]})");

  // Images and samples go through the kit's writers and are read back as bytes.
  std::vector<uint8_t> bgr(32 * 32 * 3);
  // The cast keeps the low eight bits: i = 20 gives 260, stored as 4. As 13 is odd, all 256 byte
  // values occur.
  for (size_t i = 0; i < bgr.size(); ++i) bgr[i] = static_cast<uint8_t>(i * 13);
  kit::WritePng(root + "/image.tmp", bgr, 32, 32);
  Put("fuzz_png", "rgb32.png", Slurp(root + "/image.tmp"));
  std::remove((root + "/image.tmp").c_str());
  kit::PcmSample sample;
  sample.channels = 2;
  for (int i = 0; i < 40; ++i) sample.frames.push_back(static_cast<int16_t>(i * 700 - 14000));
  kit::WriteWav(root + "/sample.tmp.wav", sample);
  Put("fuzz_wav", "stereo16.wav", Slurp(root + "/sample.tmp.wav"));
  // Reuses the same 40 values and changes only the layout. The stereo file must have been read
  // back by now, because the next write goes to the same temporary path.
  sample.channels = 1;
  sample.bits = 8;
  kit::WriteWav(root + "/sample.tmp.wav", sample);
  Put("fuzz_wav", "mono8.wav", Slurp(root + "/sample.tmp.wav"));
  std::remove((root + "/sample.tmp.wav").c_str());
  return 0;
}

/*
 * Builds a show that can be run and then runs it. BuildShow makes archive members in memory with
 * the helpers for mesh, scenes and music, halves or drops those the options name, and appends the
 * rest to a copy of the mirvel program image. RunMirvel starts such a file through the shell and
 * gathers its exit code, both output streams and its frame hashes from files. Shows and results
 * share one scratch folder per process, and the result files have fixed names, so runs within a
 * process must follow one another.
 */
#include "fixture_show.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "kit/curves.h"
#include "kit/error.h"
#include "kit/mesh.h"
#include "kit/module.h"
#include "kit/scene.h"
#include "music/module_format.h"
#include "kit/textures.h"

namespace e2e {

namespace {

// Names may have at most eight characters, because Scene pads them to eight. They are also the
// keys looked up in ShowOptions::frames.
const char* const kMain[] = {"intro", "space", "car", "pond", "attic", "burns"};
const char* const kOthers[] = {"bspace", "sky", "duck", "skyduck"};

std::string Folder() {
  // The process id keeps test processes that run side by side out of each other's files. From the
  // second call on, mkdir finds the folder there and its failure is ignored.
  const std::string dir = std::string(::testing::TempDir()) + "mirvel_e2e_" + std::to_string(::getpid());
  ::mkdir(dir.c_str(), 0755);
  return dir;
}

constexpr int32_t kOne = 0x10000;

std::vector<uint8_t> Triangle(std::array<uint8_t, 3> rgb) {
  kit::MeshOut mesh;
  mesh.points = {{-kOne, -kOne, 0}, {kOne, -kOne, 0}, {0, kOne, 0}};
  mesh.normals = {{0, 0, kOne}};
  mesh.texCoords = {{0, 0}};
  kit::MeshPolygonOut p;
  p.point = {0, 1, 2};
  // The mesh holds a single normal and a single texture coordinate, so all three corners use index
  // 0.
  p.normal = {0, 0, 0};
  p.texCoord = {0, 0, 0};
  p.edge = {-1, -1, -1};
  p.rgb = rgb;
  mesh.polygons = {p, p};
  std::swap(mesh.polygons[1].point[1], mesh.polygons[1].point[2]);  // seen from either side
  return kit::WriteMesh(mesh);
}

// One object five units in front of a camera at the origin, held for `frames` frames.
void Scene(const std::string& name, uint32_t frames, std::vector<kit::MemberData>& members) {
  kit::SceneOut scene;
  scene.objects.push_back({"TRI", -1, 0});
  scene.lights.push_back({});
  scene.camera = kit::SceneOut::Camera{};
  scene.camera->ambientLevel = 128;
  kit::KeyframesOut set;
  set.frameCount = frames;
  const std::array<kit::Curve, kit::kChannels> none;
  set.tracks.push_back(kit::FitTrack(none, {0, 0, 5, 0, 0, 0, 1, 1, 1}));
  set.tracks.push_back(kit::FitTrack(none, {0, 0, 0, 0, 0.1, 0, 1, 1, 1}));
  set.tracks.push_back(kit::FitTrack(none, {0, 0, 0, 0, 0, 0, 1, 1, 1}));
  // Member names are padded to eight characters before the extension: "car" gets five spaces and
  // becomes "car     .scn". A name longer than eight would make the unsigned subtraction wrap to a
  // huge count.
  members.push_back({name + std::string(8 - name.size(), ' ') + ".scn", kit::WriteScene(scene)});
  members.push_back({name + std::string(8 - name.size(), ' ') + ".anm", kit::WriteKeyframes(set)});
}

// One looped tone started on channel 0 and the song ended after a second.
std::vector<uint8_t> Music() {
  namespace mf = module_file;
  kit::ModuleOut m;
  m.channels = 4;
  kit::PcmSample tone;
  // A sawtooth from -15000 up to 19 * 1500 - 15000 = 13500, repeating every 20 frames. The 200
  // frames hold ten whole periods, so the loop from 200 back to the start joins without a jump.
  for (int i = 0; i < 200; ++i) tone.frames.push_back(static_cast<int16_t>((i % 20) * 1500 - 15000));
  m.samples = {{"tone", tone}};
  m.settings.resize(1);
  m.settings[0].sample = 1;
  m.settings[0].loopEnd = 200;
  m.settings[0].flags = mf::kSettingLoop;
  m.instruments.resize(1);
  m.instruments[0].keyMap.fill(1);
  m.stream = {0, 2, mf::EventCode(mf::EventCommand::SetInstrument, 1), 0, 1,
              mf::EventCode(mf::EventCommand::NoteOn, 1), 0, 48,
              70, 1, mf::EventCode(mf::EventCommand::EndOfSong, 1), 0, 0};
  return kit::WriteModule(m);
}

std::string SelfProgram() { return std::string(MIRVEL_BINARY_DIR) + "/mirvel"; }

}  // namespace

// Folder() creates the folder on the way, so a test may ask for a path before it builds a show.
// The file itself is not created.
std::string TempFile(const std::string& name) { return Folder() + "/" + name; }

uint32_t FramesOf(const ShowOptions& options, const std::string& entry) {
  // A key in the options that matches no entry is never looked up, so a misspelt name silently
  // leaves the default length.
  auto it = options.frames.find(entry);
  return it == options.frames.end() ? kDefaultFrames : it->second;
}

std::string BuildShow(const ShowOptions& options, const std::string& name) {
  std::vector<kit::MemberData> members;
  members.push_back({"tri     .3do", Triangle({200, 120, 40})});
  for (const char* e : kMain) Scene(e, FramesOf(options, e), members);
  for (const char* e : kOthers) Scene(e, FramesOf(options, e), members);
  if (options.withTextures) {
    kit::Image image;
    image.name = "checker";
    image.size = 32;
    image.rgba.assign(32 * 32 * 4, 255);
    members.push_back({"t_mirvel.tex", kit::WriteTextureFile(kit::PackTextures({image}))});
  }
  if (options.withMusic) members.push_back({"mirvel  .dms", Music()});
  std::vector<kit::MemberData> kept;
  for (auto& m : members) {
    // Tests name members without padding, so the spaces are taken out before the lookup: "car
    // .scn" is matched as "car.scn". The stored key keeps its spaces.
    std::string file = m.key;
    file.erase(std::remove(file.begin(), file.end(), ' '), file.end());
    if (options.damage.count(file)) m.bytes.resize(m.bytes.size() / 2);
    if (!options.leaveOut.count(file)) kept.push_back(std::move(m));
  }
  std::vector<uint8_t> image = kit::ReadFile(SelfProgram());
  // Whatever follows the program image in the file is dropped before the new archive goes on. The
  // length is kept because image is moved away below and cutTo counts from here: a cutTo of 20
  // leaves imageEnd + 20 bytes.
  const size_t imageEnd = kit::ImageEnd(image, SelfProgram());
  image.resize(imageEnd);
  const std::string path = Folder() + "/" + name;
  std::vector<uint8_t> program = kit::AppendArchive(std::move(image), kept, path);
  // Without the minimum, a cutTo beyond the archive would lengthen the file with zero bytes.
  if (options.cutTo != 0) program.resize(std::min(program.size(), imageEnd + options.cutTo));
  // The shell starts this file directly, so it needs its execute permission once it is written.
  kit::WriteFileAtomic(path, program);
  ::chmod(path.c_str(), 0755);
  return path;
}

RunResult RunMirvel(const std::string& program, const std::vector<std::string>& args) {
  const std::string dir = Folder();
  const std::string out = dir + "/out.txt", err = dir + "/err.txt", hashes = dir + "/hashes.txt";
  // A run that stops before it writes hashes would otherwise report the frames of the run before
  // it. The other two files are emptied by the shell's redirection.
  std::remove(hashes.c_str());
  // Single quotes pass backslashes on untouched, so a key script such as \e arrives as typed.
  // Paths and arguments must not contain a single quote themselves.
  std::string command = "'" + program + "' --headless --frame-hashes '" + hashes + "'";
  // Without a card unless the test asks for one, so that no prompt waits for keys.
  if (std::find(args.begin(), args.end(), "--card") == args.end()) command += " --card none";
  for (const std::string& a : args) command += " '" + a + "'";
  command += " < /dev/null > '" + out + "' 2> '" + err + "'";
  RunResult result;
  const int status = std::system(command.c_str());
  // The status is that of the shell. If the program dies from a signal, the shell may report a
  // code above 128; -1 means the shell itself did not exit normally.
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // A file that cannot be opened reads as an empty string.
  auto slurp = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  result.out = slurp(out);
  result.err = slurp(err);
  std::ifstream in(hashes);
  for (std::string line; std::getline(in, line);) result.frameHashes.push_back(line);
  return result;
}

}  // namespace e2e

// A tiny show for the end-to-end tests: every scene is one coloured triangle in front of its
// camera, every keyframe set a few dozen frames long, written with the kit's own writers.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kit/archive_writer.h"

namespace e2e {

struct ShowOptions {
  // Frames of each keyframe set, by entry name (intro, space, ..., duck, skyduck).
  std::map<std::string, uint32_t> frames;
  std::set<std::string> leaveOut;  // member file names not to pack, such as "car.scn"
  std::set<std::string> damage;    // members packed with their second half cut off
  size_t cutTo = 0;                // when not 0, the program file ends after this many bytes of its archive
  bool withTextures = true;
  bool withMusic = false;  // a small module: one looped tone, ended after a second
};

// Frames every entry has unless ShowOptions says otherwise.
constexpr uint32_t kDefaultFrames = 12;

uint32_t FramesOf(const ShowOptions& options, const std::string& entry);

// Writes a program file (this build's own mirvel program image followed by the show's archive) and
// returns its path.
std::string BuildShow(const ShowOptions& options, const std::string& name);

struct RunResult {
  int code = -1;
  std::string out, err;
  std::vector<std::string> frameHashes;  // one line per presented frame
};

// A path in this test process's own scratch folder.
std::string TempFile(const std::string& name);

// Runs the program on the virtual clock without a window (and without a sound card unless the
// arguments name one), with the given extra arguments.
RunResult RunMirvel(const std::string& program, const std::vector<std::string>& args);

}  // namespace e2e

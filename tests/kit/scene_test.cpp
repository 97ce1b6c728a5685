/*
 * Turns JSON scene descriptions into built scenes with the kit, then checks them against the
 * program's own loading and stepping code. The main test writes the built scene and keyframes to
 * files, loads them back with LoadScene and LoadKeyframes, and compares each stepped value with
 * the double-precision curve it came from. The curves kept in the BuiltScene are thus the
 * reference, and the fixed-point values of the stepper are what is measured. The other tests step
 * a built set directly to check hold keys, and feed BuildScene descriptions that it must refuse
 * with a message naming the place.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "anim/keyframe_step.h"
#include "kit/mesh.h"
#include "kit/scene.h"
#include "kit_fixture.h"
#include "scene/keyframes.h"
#include "scene/scene.h"

namespace {

using kit_test::ErrorOf;
using kit_test::TempFile;

// Every kind of key, over 6000 frames: smooth with tension, continuity and bias, linear, hold,
// keys in seconds and in ticks, grouped and single channels, and an envelope of each target.
const char* kScene = R"({
  "frames": 6000,
  "objects": [
    {"name": "body", "mesh": "sportca2", "position": [1, 2, 3],
     "keys": {
       "rotation": [{"t": 0, "v": [0, 10, 0]}, {"t": 20, "v": [720, -30, 45], "tension": 0.4, "continuity": -0.3, "bias": 0.6},
                    {"t": 55.5, "v": [-90, 20, 10]}, {"tick": 5999, "v": [0, 0, 0], "interp": "linear"}],
       "x": [{"tick": 0, "v": -20, "interp": "linear"}, {"tick": 3100, "v": 35.5, "interp": "linear"}, {"tick": 5900, "v": -3}],
       "y": [{"tick": 40, "v": 1, "interp": "hold"}, {"tick": 2000, "v": -4, "interp": "hold"}, {"tick": 2001, "v": 7}, {"tick": 5000, "v": 0}],
       "scale": [{"t": 0, "v": 1}, {"t": 40, "v": 3.25}, {"t": 80, "v": 0.5}]
     },
     "hideKeys": [{"tick": 0, "v": true}, {"tick": 70, "v": false}, {"tick": 4000, "v": true}]},
    {"name": "wheel", "mesh": "cube", "parent": "body", "hidden": true},
    {"name": "wheel2", "mesh": "CUBE", "parent": "body"}
  ],
  "lights": [
    {"colour": [255, 128, 0], "intensity": 0.8, "direction": [0, 0, -1],
     "intensityKeys": [{"t": 0, "v": 0}, {"t": 3, "v": 1}, {"t": 60, "v": 0.25, "interp": "linear"}, {"t": 80, "v": 0.9}]},
    {"intensity": 0.5, "keys": {"heading": [{"t": 0, "v": 0}, {"t": 85, "v": 360}]}}
  ],
  "camera": {"parent": "wheel2", "lens": 2.5, "ambient": [10, 20, 30], "ambientLevel": 0.4, "fade": [255, 255, 255],
             "fadeLevel": 1,
             "position": [0, 1, 8],
             "ambientKeys": [{"t": 0, "v": 0.4, "interp": "linear"}, {"t": 50, "v": 0.1}],
             "fadeKeys": [{"t": 0, "v": 1}, {"t": 2, "v": 0, "interp": "hold"}, {"t": 84, "v": 1}]}
})";

// One Gouraud triangle is enough, since the scene tests look at which mesh an object holds and
// never at its geometry.
std::vector<uint8_t> TinyMesh() {
  kit::MeshOut m = kit_test::Triangle();
  m.polygons[0].flags = PolyGouraud;
  return kit::WriteMesh(m);
}

TEST(SceneTest, SceneAndKeyframesLoadAndStepWithinOneStepOfTheCurves) {
  const kit::BuiltScene built = kit::BuildScene(TempFile("scene_test.json", kScene));
  // The files are installed under bare names but opened through a directory, as in
  // anims/intro.scn. The fixture object has to outlive both loads below.
  kit_test::ProgramFiles files({{"intro.scn", kit::WriteScene(built.scene)},
                                {"intro.anm", kit::WriteKeyframes(built.keyframes)},
                                {"sportca2.3do", TinyMesh()},
                                {"cube.3do", TinyMesh()}});
  ASSERT_TRUE(files.ready());
  Scene* scene = LoadScene("anims/intro.scn");
  ASSERT_NE(scene, nullptr);
  ASSERT_EQ(scene->objectCount, 3u);
  EXPECT_EQ(scene->objects[0].parent, nullptr);
  EXPECT_EQ(scene->objects[1].parent, &scene->objects[0]);
  EXPECT_EQ(scene->objects[2].parent, &scene->objects[0]);
  // One object asks for "cube" and the other for "CUBE", while the only such file installed is
  // cube.3do. Both names must lead to it, and each object still gets a mesh of its own.
  EXPECT_NE(scene->objects[1].mesh, scene->objects[2].mesh);
  // The body has no "hidden" field, so this value comes from its first hide key, true at tick 0.
  // The wheel below is hidden by its field and wheel2 by neither, which gives 0.
  EXPECT_EQ(scene->objects[0].hide, 0x10000);  // the envelope's first value
  EXPECT_EQ(scene->objects[1].hide, 0x10000);
  EXPECT_EQ(scene->objects[2].hide, 0);
  ASSERT_EQ(scene->lightCount, 2u);
  // Levels pass through a byte before they become 16.16: 0.8 * 255 = 204 = 0xCC, and 204 * 65536 /
  // 255 = 52428 after truncation.
  EXPECT_EQ(scene->lights[0].intensity, 52428);  // level 0xCC
  EXPECT_EQ(scene->lights[0].colour[0], 0);      // blue, green, red
  EXPECT_EQ(scene->lights[0].colour[2], 255);
  ASSERT_EQ(scene->hasCamera, 1u);
  EXPECT_EQ(scene->camera->parent, &scene->objects[2]);
  EXPECT_EQ(scene->camera->lens, 0x28000);
  EXPECT_EQ(scene->camera->ambientColour[0], 30);
  // The same rounding to a byte applies here: 0.4 * 255 = 102 = 0x66, which gives 26214.
  EXPECT_EQ(scene->camera->ambientLevel, 0x66 * 65536 / 255);
  EXPECT_EQ(scene->camera->fadeLevel, 0x10000);
  FreeScene(scene);

  KeyframeSet* set = LoadKeyframes("anims/intro.anm");
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->frameCount, 6000u);
  // Three objects, two lights and the camera have a track each, in that order. The four envelopes
  // are the body's hide keys, the first light's intensity, the ambient level and the fade level.
  ASSERT_EQ(set->trackCount, 3u + 2u + 1u);
  ASSERT_EQ(set->envelopeCount, 4u);
  // The kit's y-up frame: the still position (1, 2, 3) is (1, -2, -3) in the program's frame.
  EXPECT_EQ(WideHigh(set->tracks[5].initial[1]), -0x10000);
  // Track 5 is the camera, which rests at (0, 1, 8). Its y becomes -1.0 and its z -8.0 in 16.16,
  // so -0x10000 and -0x80000.
  EXPECT_EQ(WideHigh(set->tracks[5].initial[2]), -0x80000);
  double worst = 0;
  for (uint32_t f = 0; f < set->frameCount; ++f) {
    // The first call produces frame 0, so a step comes before each comparison. It returns 1 while
    // frames remain and 0 on the last one, here when f is 5999.
    ASSERT_EQ(StepKeyframes(*set), f + 1 < set->frameCount ? 1 : 0);
    for (uint32_t t = 0; t < set->trackCount; ++t)
      for (uint32_t c = 0; c < kTrackChannels; ++c) {
        const kit::Curve& curve = built.trackCurves[t][c];
        // A channel without keys has an empty curve and must hold its rest value on each frame.
        // The factor 65536 brings the reference to the 16.16 units of the stepped value.
        const double want = (curve.empty() ? built.trackRest[t][c] : kit::ToDouble(curve.At(f))) * 65536;
        const double off = std::fabs(WideHigh(set->tracks[t].value[c]) - want);
        worst = std::max(worst, off);
        // A difference of 1.0 is one 16.16 unit, 1/65536 of a scene unit. The check runs on each
        // frame because a stepper adds to its last value, so an error could build up between keys.
        ASSERT_LE(off, 1.0) << "track " << t << " channel " << c << " frame " << f;
      }
    for (uint32_t e = 0; e < set->envelopeCount; ++e) {
      const double want = kit::ToDouble(built.envelopeCurves[e].At(f)) * 65536;
      const double off = std::fabs(WideHigh(set->envelopes[e].value) - want);
      worst = std::max(worst, off);
      ASSERT_LE(off, 1.0) << "envelope " << e << " frame " << f;
    }
  }
  // The kit's own report is the same measure.
  EXPECT_DOUBLE_EQ(kit::WorstKeyframeError(built), worst);
  FreeKeyframes(set);
}

// A hold key must switch the value on exactly its own tick, with no ramp before it and no frame of
// delay after it.
TEST(SceneTest, HoldKeysChangeOnTheirOwnFrame) {
  const kit::BuiltScene built = kit::BuildScene(TempFile("hold.json", R"({"frames": 300, "objects": [{"mesh": "a",
      "hideKeys": [{"tick": 0, "v": false}, {"tick": 100, "v": true}, {"tick": 200, "v": false}]}]})"));
  std::vector<int32_t> seen;
  // The callback runs once for each frame, in order, so the index in seen is the frame number.
  kit::StepWithProgram(built.keyframes, [&](uint32_t, const kit::SteppedFrame& s) { seen.push_back(s.envelopes[0]); });
  ASSERT_EQ(seen.size(), 300u);
  // Frames 0 to 99 give 0, frames 100 to 199 give 0x10000 and frames 200 to 299 give 0 again.
  for (uint32_t f = 0; f < 300; ++f) EXPECT_EQ(seen[f], f >= 100 && f < 200 ? 0x10000 : 0) << f;
}

TEST(SceneTest, DescriptionsThatDoNotFitAreRefusedWithWhereInOneLine) {
  struct Case {
    const char* json;
    const char* says;
  };
  // The expected text begins right after the file's path. Syntax errors give line and column: in
  // the first case column 27 is the brace after the trailing comma. Errors of content give the
  // path of the field, with list indexes from 0, so the key at t 1 that follows t 2 is reported as
  // x[1].
  const Case cases[] = {
      {R"({"objects": [{"mesh": "a",}]})", ":1:27: JSON syntax error"},
      {"{\n  \"objects\": [\n    {\"mesh\": \"toolongname\"}]}", ":objects[0].mesh: an object file name has 1 to 8 characters"},
      {R"({"objects": [{"mesh": "a", "parent": "b"}]})", ":objects[0].parent: no earlier object"},
      {R"({"objects": [{"mesh": "a", "keys": {"x": [{"t": 2, "v": 1}, {"t": 1, "v": 2}]}}]})", ":objects[0].keys.x[1]: keys must be in time order"},
      {R"({"objects": [{"mesh": "a", "keys": {"x": [{"v": 1}]}}]})", ":objects[0].keys.x[0]: a key needs its time"},
      {R"({"objects": [{"mesh": "a", "keys": {"q": []}}]})", ":objects[0].keys.q: unknown channel"},
      {R"({"camera": {"lense": 3}})", ":camera.lense: unknown field"},
      {R"({"lights": [{"colour": [1, 2]}]})", ":lights[0].colour: a colour is"},
      {R"({"frames": 30, "objects": [{"mesh": "a", "position": [1e999, 0, 0]}]})", ": a number in the JSON is too large"},
  };
  for (const Case& c : cases) {
    const std::string path = TempFile("bad_scene.json", c.json);
    const std::string message = ErrorOf([&] { kit::BuildScene(path); });
    // Searching for path and text joined together also proves that nothing stands between them.
    EXPECT_NE(message.find(path + c.says), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
}

}  // namespace

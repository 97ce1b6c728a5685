#include <gtest/gtest.h>

#include <cmath>

#include "kit/curves.h"
#include "kit/dump.h"
#include "kit/mesh.h"
#include "kit/module.h"
#include "kit/scene.h"
#include "kit/synth.h"
#include "kit/textures.h"
#include "kit_fixture.h"
#include "music/module_format.h"

namespace {

using kit_test::ErrorOf;
using kit_test::TempFile;
using kit_test::Triangle;

TEST(DumpTest, WhatTheKitWritesHasNoProblemsAndDamageIsFound) {
  kit::MeshOut bad = Triangle();
  bad.polygons[0].point[2] = 7;
  bad.polygons[0].edge[1] = 5;
  kit::TextureFileOut overlapping{{{0, 64}, {128, 64}}, std::vector<uint8_t>(64 * 1024, 0)};
  kit::Bank bank;
  bank.module.channels = 4;
  bank.module.stream = {0, 1, 0x80, 0, 48};  // a note, then the stream just stops

  const kit::BuiltScene scene = kit::BuildScene(TempFile("dump.json", R"({"objects": [{"mesh": "a", "keys": {"x": [{"t": 0, "v": 0}, {"t": 3, "v": 1}]}}], "camera": {}})"));
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* problem;  // nullptr: none expected
  };
  const Case cases[] = {
      {"a.3do", kit::WriteMesh(Triangle()), nullptr},
      {"a.scn", kit::WriteScene(scene.scene), nullptr},
      {"a.anm", kit::WriteKeyframes(scene.keyframes), nullptr},
      {"t.tex", kit::WriteTextureFile(kit::PackTextures({})), nullptr},
      {"bad.3do", kit::WriteMesh(bad), "names point 7 of 3"},
      {"bad2.3do", kit::WriteMesh(bad), "edge indices are not dense"},
      {"bad.tex", kit::WriteTextureFile(overlapping), "overlaps another"},
      {"bad.dms", kit::WriteModule(bank.module), "without the end-of-song command"},
  };
  for (const Case& c : cases) {
    const kit::DumpResult r = kit::DumpBytes(c.bytes, c.name, true);
    if (!c.problem) {
      EXPECT_TRUE(r.problems.empty()) << c.name << ":\n" << r.text;
    } else {
      bool found = false;
      for (const auto& p : r.problems) found |= p.find(c.problem) != std::string::npos;
      EXPECT_TRUE(found) << c.name << ":\n" << r.text;
    }
  }
}

TEST(DumpTest, ProgramArchiveListsEveryMemberWithItsProblems) {
  kit::MeshOut bad = Triangle();
  bad.polygons[0].normal[0] = 3;
  const std::string good = testing_support::WriteTemp(kit::WriteMesh(Triangle()), "good.3do");
  const std::string broken = testing_support::WriteTemp(kit::WriteMesh(bad), "broken.3do");
  const std::string program = testing_support::WriteTemp(testing_support::MinimalElf(256), "dump_prog.bin");
  kit::PackArchive(program, {good, broken}, program);
  const kit::DumpResult r = kit::DumpBytes(kit::ReadFile(program), program, false);
  EXPECT_NE(r.text.find("archive of 2 members"), std::string::npos) << r.text;
  ASSERT_EQ(r.problems.size(), 1u) << r.text;
  EXPECT_NE(r.problems[0].find("broken.3do: polygon 0 names normal 3 of 1"), std::string::npos) << r.problems[0];
}

TEST(SynthTest, OscillatorsFilterAndEnvelopeShapeTheSample) {
  const kit::PcmSample sine = kit::Synthesise(TempFile("sine.json", R"({"rate": 22050, "seconds": 0.1,
      "oscillators": [{"wave": "sine", "frequency": 441, "amplitude": 0.5}],
      "envelope": {"attack": 0, "decay": 0, "sustain": 1, "release": 0}})"));
  ASSERT_EQ(sine.frameCount(), 2205u);
  for (uint32_t n : {0u, 12u, 25u, 37u, 1000u})  // 50 frames a period
    EXPECT_NEAR(sine.frames[n], 0.5 * 32767 * std::sin(2 * M_PI * 441 * n / 22050.0), 1.0) << n;

  const kit::PcmSample shaped = kit::Synthesise(TempFile("shaped.json", R"({"rate": 8000, "seconds": 1, "bits": 8,
      "oscillators": [{"wave": "square", "frequency": 100}, {"wave": "noise", "amplitude": 0.2}],
      "filter": {"type": "lowpass", "cutoff": 500},
      "envelope": {"attack": 0.1, "decay": 0.2, "sustain": 0.5, "release": 0.3}})"));
  EXPECT_EQ(shaped.bits, 8u);
  auto peak = [&](double from, double to) {
    int m = 0;
    for (uint32_t n = static_cast<uint32_t>(from * 8000); n < to * 8000; ++n) m = std::max(m, std::abs(static_cast<int>(shaped.frames[n])));
    return m;
  };
  EXPECT_LT(peak(0, 0.01), peak(0.09, 0.11) / 4);  // attack
  EXPECT_NEAR(peak(0.35, 0.65), peak(0.09, 0.11) / 2, peak(0.09, 0.11) / 6);  // sustain at half
  EXPECT_LT(peak(0.99, 1.0), peak(0.35, 0.65) / 10);  // released
  // Noise has a fixed seed: the same description gives the same sample.
  const kit::PcmSample again = kit::Synthesise(TempFile("shaped.json", R"({"rate": 8000, "seconds": 1, "bits": 8,
      "oscillators": [{"wave": "square", "frequency": 100}, {"wave": "noise", "amplitude": 0.2}],
      "filter": {"type": "lowpass", "cutoff": 500},
      "envelope": {"attack": 0.1, "decay": 0.2, "sustain": 0.5, "release": 0.3}})"));
  EXPECT_EQ(again.frames, shaped.frames);

  // A narrow pulse carries no constant offset: over whole periods its frames sum to nothing.
  const kit::PcmSample pulse = kit::Synthesise(TempFile("pulse.json", R"({"rate": 8000, "seconds": 1,
      "oscillators": [{"wave": "square", "frequency": 100, "duty": 0.25, "amplitude": 0.4}],
      "envelope": {"attack": 0, "decay": 0, "sustain": 1, "release": 0}})"));
  double sum = 0;
  for (int16_t f : pulse.frames) sum += f;
  EXPECT_NEAR(sum / pulse.frameCount(), 0, 50);
  EXPECT_NEAR(pulse.frames[10], 0.4 * 1.5 * 32767, 1);   // high for the first quarter
  EXPECT_NEAR(pulse.frames[40], -0.4 * 0.5 * 32767, 1);  // low for the rest

  const std::string bad = TempFile("badsynth.json", R"({"oscillators": [{"wave": "organ"}]})");
  EXPECT_NE(ErrorOf([&] { kit::Synthesise(bad); }).find(bad + ":oscillators[0].wave: a wave is"), std::string::npos);
}

}  // namespace

namespace {

// A loop reaches the WAV file's sampler chunk and comes back as it went: the synth's whole-sample
// loop through the bank into the module's setting, and an inner ping-pong loop frame for frame.
TEST(SynthTest, LoopsSurviveTheWavFile) {
  const std::string desc = TempFile("looped.json", R"({"rate": 11025, "seconds": 0.2, "loop": true,
      "oscillators": [{"wave": "saw", "frequency": 110.25}]})");
  const std::string wav = testing_support::TempPath("looped.wav");
  ASSERT_EQ(kit::SynthCommand({desc, "-o", wav}), 0);
  const kit::PcmSample whole = kit::ReadWav(wav);
  ASSERT_TRUE(whole.loop.has_value());
  EXPECT_EQ(*whole.loop, std::make_pair(0u, 2205u));
  EXPECT_FALSE(whole.pingPong);
  // The bank takes the file's loop when it names none itself.
  const kit::Bank bank = kit::ReadBank(TempFile("loopbank.json", R"({"samples": {"saw": {"file": "looped.wav"}},
      "instruments": [{"zones": [{"sample": "saw"}]}]})"));
  ASSERT_EQ(bank.module.settings.size(), 1u);
  EXPECT_EQ(bank.module.settings[0].flags, module_file::kSettingLoop);
  EXPECT_EQ(bank.module.settings[0].loopStart, 0u);
  EXPECT_EQ(bank.module.settings[0].loopEnd, 2205u);

  kit::PcmSample inner;
  inner.bits = 8;
  for (int i = 0; i < 1000; ++i) inner.frames.push_back(static_cast<int16_t>((i % 50) * 256));
  inner.loop = std::make_pair(100u, 500u);
  inner.pingPong = true;
  const std::string innerPath = testing_support::TempPath("inner.wav");
  kit::WriteWav(innerPath, inner);
  const kit::PcmSample back = kit::ReadWav(innerPath);
  EXPECT_EQ(back.loop, inner.loop);
  EXPECT_TRUE(back.pingPong);
  EXPECT_EQ(back.frames, inner.frames);

  // No loop, none written; a loop beyond the sample is refused.
  inner.loop.reset();
  kit::WriteWav(innerPath, inner);
  EXPECT_FALSE(kit::ReadWav(innerPath).loop.has_value());
  inner.loop = std::make_pair(10u, 1001u);
  EXPECT_NE(ErrorOf([&] { kit::WriteWav(innerPath, inner); }).find("does not fit the sample's 1000 frames"), std::string::npos);
}

}  // namespace

namespace {

std::string SineThrough(const char* type, double cutoff, double resonance, double frequency, double amplitude) {
  char text[400];
  std::snprintf(text, sizeof text, R"({"rate": 22050, "seconds": 0.5, "oscillators": [{"wave": "sine", "frequency": %g, "amplitude": %g}],
      "filter": {"type": "%s", "cutoff": %g, "resonance": %g}, "envelope": {"attack": 0, "decay": 0, "sustain": 1, "release": 0}})",
                frequency, amplitude, type, cutoff, resonance);
  return TempFile("filtered.json", text);
}

// Root mean square of frames [from, to) as a fraction of full scale.
double Rms(const kit::PcmSample& s, size_t from, size_t to) {
  double sum = 0;
  for (size_t n = from; n < to; ++n) sum += double(s.frames[n]) * s.frames[n];
  return std::sqrt(sum / (to - from)) / 32767;
}

// The filter's gain for a steady sine: each type passes its cutoff at the resonance's gain, and
// its stop band lies far down, also near half the rate, where the filter once grew without bound.
TEST(SynthTest, FilterKeepsItsResponseUpToHalfTheRate) {
  struct Case {
    const char* type;
    double cutoff, resonance, frequency, low, high;  // bounds of the gain
  } cases[] = {
      {"lowpass", 1000, 1, 1000, 0.97, 1.03},   {"lowpass", 1000, 1, 7500, 0, 0.02},   {"lowpass", 10000, 1, 500, 0.98, 1.02},
      {"lowpass", 11025, 0.7, 10000, 0.9, 1.1}, {"highpass", 7500, 1, 7500, 0.97, 1.03}, {"highpass", 7500, 2, 1000, 0, 0.02},
      {"highpass", 10500, 1, 10500, 0.97, 1.03}, {"bandpass", 3000, 2, 3000, 1.94, 2.06}, {"bandpass", 3000, 1, 300, 0, 0.12},
      {"bandpass", 9000, 4, 9000, 3.88, 4.12},
  };
  for (const Case& c : cases) {
    const double amplitude = 0.2;
    const kit::PcmSample s = kit::Synthesise(SineThrough(c.type, c.cutoff, c.resonance, c.frequency, amplitude));
    const double gain = Rms(s, s.frameCount() / 2, s.frameCount()) * std::sqrt(2.0) / amplitude;
    EXPECT_GE(gain, c.low) << c.type << " " << c.cutoff << " Hz at " << c.frequency << " Hz";
    EXPECT_LE(gain, c.high) << c.type << " " << c.cutoff << " Hz at " << c.frequency << " Hz";
  }
}

// Noise through every type at high cutoffs and resonances stays near its own level and does not
// grow (nor turn into nothing, as a filter whose state overflowed would).
TEST(SynthTest, FilterStaysBoundedAtEveryCutoff) {
  for (const char* type : {"lowpass", "highpass", "bandpass"})
    for (double cutoff : {5000.0, 7500.0, 9000.0, 10500.0, 11025.0})
      for (double resonance : {0.5, 2.0, 8.0}) {
        char text[300];
        std::snprintf(text, sizeof text, R"({"rate": 22050, "seconds": 1, "gain": 0.05, "oscillators": [{"wave": "noise"}],
            "filter": {"type": "%s", "cutoff": %g, "resonance": %g}, "envelope": {"attack": 0, "decay": 0, "sustain": 1, "release": 0}})",
                      type, cutoff, resonance);
        const kit::PcmSample s = kit::Synthesise(TempFile("noise.json", text));
        const std::string what = std::string(type) + " " + std::to_string(cutoff) + " Hz resonance " + std::to_string(resonance);
        int peak = 0;
        for (int16_t v : s.frames) peak = std::max(peak, std::abs(static_cast<int>(v)));
        const double first = Rms(s, 0, 5512), last = Rms(s, 16538, 22050);
        EXPECT_LT(peak, 16384) << what;  // ten times the input's peak
        EXPECT_GT(last, 0.0005) << what;
        EXPECT_LT(last, 2 * first) << what;
      }
}

}  // namespace

/*
 * Renders the fixture show through the kit and compares whole images, either with a stored hash or
 * with each other. The show is written afresh to a folder of this process, or packed into one
 * program file, and both forms must give the same pixels. Further tests cover the refusal of bad
 * ticks and scenes, and the command that writes a PNG.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fixture_scene.h"
#include "kit/error.h"
#include "kit/render.h"
#include "platform/test_fixture.h"

namespace {

// FNV-1a over the image bytes.
uint64_t ImageHash(const std::vector<uint8_t>& image) {
  // The product wraps modulo 2^64, which unsigned arithmetic guarantees, so the hash is the same
  // on every platform.
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint8_t b : image) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

std::string FixtureFolder() {
  const std::string folder = testing_support::TempPath("fixture_show");
  fixture_scene::WriteFolder(folder);
  return folder;
}

// The fixture's main scene over its sky at tick 40, as looked at when this hash was taken: eight
// panels (flat, gouraud, texture, magnified stripes, lit checker, alpha disc over the sky,
// environment map, outlined stripes) with an outlined gouraud quad in front, on a fading sky.
constexpr uint64_t kGoldenHash = 7567557493597633505ull;

TEST(RenderGolden, FixtureSceneRendersToTheStoredImage) {
  const std::vector<uint8_t> image = kit::RenderScene({FixtureFolder(), "panels", "sky", 40});
  ASSERT_EQ(image.size(), 320u * 200u * 3u);
  // The picture is written before the hash is compared, so a mismatch still leaves an image to
  // look at.
  if (const char* png = std::getenv("MIRVEL_GOLDEN_PNG")) kit::WritePng(png, image, 320, 200);
  EXPECT_EQ(ImageHash(image), kGoldenHash);
}

TEST(RenderGolden, ProgramFileAndLooseFolderRenderTheSame) {
  const std::string program = testing_support::WriteTemp(fixture_scene::ProgramFile(), "fixture_show.bin");
  const std::string folder = FixtureFolder();
  for (uint32_t tick : {0u, 40u}) {
    const std::vector<uint8_t> fromProgram = kit::RenderScene({program, "panels", "sky", tick});
    EXPECT_EQ(fromProgram, kit::RenderScene({folder, "panels", "sky", tick})) << tick;
    EXPECT_NE(fromProgram, kit::RenderScene({program, "panels", "", tick})) << "the sky shows behind the panels";
  }
  // The panels' heading starts at -768 and gains 8 a frame, so it is 432 at tick 150 and the two
  // images must differ.
  EXPECT_NE(kit::RenderScene({program, "panels", "", 0}), kit::RenderScene({program, "panels", "", 150}))
      << "the panels turn";
}

TEST(RenderGolden, RefusesTicksPastTheSceneAndScenesThatAreNotThere) {
  const std::string folder = FixtureFolder();
  const uint32_t last = fixture_scene::kFrames - 2;
  EXPECT_NO_THROW(kit::RenderScene({folder, "panels", "", last}));
  try {
    kit::RenderScene({folder, "panels", "", last + 1});
    // Reached when nothing was thrown; without it a render that wrongly succeeds would pass
    // unnoticed. The try block is there because the message is checked as well as the type.
    ADD_FAILURE() << "a tick past the last drawable one was rendered";
  } catch (const kit::Error& e) {
    EXPECT_NE(std::string(e.what()).find("ticks are 0 to " + std::to_string(last)), std::string::npos) << e.what();
  }
  EXPECT_THROW(kit::RenderScene({folder, "duck", "", 0}), kit::Error);
  EXPECT_THROW(kit::RenderScene({folder + "/nowhere", "panels", "", 0}), kit::Error);
}

TEST(RenderGolden, CommandWritesAPng) {
  const std::string out = testing_support::TempPath("frame.png");
  EXPECT_EQ(kit::RenderCommand({FixtureFolder(), "panels", "--tick", "3", "-o", out}), 0);
  std::ifstream in(out, std::ios::binary);
  char signature[8] = {};
  // If no file was written the buffer keeps its zeros and the comparison below fails. The name
  // starts at byte 1 of a PNG signature.
  in.read(signature, 8);
  EXPECT_EQ(std::string(signature + 1, 3), "PNG");
  EXPECT_THROW(kit::RenderCommand({FixtureFolder(), "panels", "-o", out}), kit::Error) << "no tick";
  EXPECT_THROW(kit::RenderCommand({FixtureFolder(), "panels", "--tick", "-1", "-o", out}), kit::Error);
}

}  // namespace

// Runs the demo cartridge headless through the built program: its picture and sound are a
// regression fixture for the whole machine, and its save RAM counter shows the save works.

#include <algorithm>
#include <string_view>

#include "../../core/tests/temp_dir.h"
#include "program_outputs.h"

namespace korvane {
namespace {

using testing::ImageFormat;
using testing::read_file;
using testing::TempDir;
using testing::wav_data;

const std::string kDemoRom = KORVANE_DEMO_ROM;

// Runs korvane headless on the demo with `args` added; true when it exits with status 0.
bool run_demo(std::vector<std::string> args) {
  args.insert(args.begin(), "--headless");
  args.push_back(kDemoRom);
  return testing::run_korvane(std::move(args));
}

testing::Image read_png(const std::filesystem::path& path) {
  return testing::read_png(path, ImageFormat::Grey);
}

std::uint64_t fnv1a(const std::uint8_t* data, std::size_t size) {
  std::uint64_t hash = 0xCBF29CE484222325;
  for (std::size_t i = 0; i < size; ++i) {
    hash = (hash ^ data[i]) * 0x100000001B3;
  }
  return hash;
}

TEST(DemoTest, CartridgeHasItsHeader) {
  const auto rom = read_file(kDemoRom);
  ASSERT_EQ(rom.size(), 65536u) << "demo image missing or of the wrong size: " << kDemoRom;
  const auto text = [&](std::size_t back, std::size_t length) {
    return std::string(rom.end() - static_cast<std::ptrdiff_t>(back),
                       rom.end() - static_cast<std::ptrdiff_t>(back - length));
  };
  EXPECT_EQ(text(544, 20), "KORVANE DEMO        ");
  EXPECT_EQ(text(519, 2), "KV");
  EXPECT_EQ(text(517, 2), "DM");
}

// Five seconds with the gem moved, pushed back and brought forward (which fires the
// sweep): every world kind, the objects' parallax, the tune, the drums and the sweep
// all reach these two hashes. If a change of the machine alters them on purpose, look
// at the new picture and listen to the new sound before taking the new values.
TEST(DemoTest, ScriptedRunGivesTheRecordedPictureAndSound) {
  TempDir dir;
  ASSERT_TRUE(run_demo({"--frames", "300", "--eyes", dir / "eyes.png", "--audio-out",
                        dir / "sound.wav", "--sram", dir / "save.srm", "--input",
                        "left-right@60-100,left-down@60-80,b@110-125,a@200-212"}));

  const testing::Image eyes = read_png(dir / "eyes.png");
  ASSERT_EQ(eyes.width, 768u);
  ASSERT_EQ(eyes.height, 224u);
  EXPECT_EQ(fnv1a(eyes.pixels.data(), eyes.pixels.size()), 0xDC08CAB13B37C6E0u);

  const auto sound = wav_data(dir / "sound.wav");
  EXPECT_EQ(sound.size(), 4u * 249270);  // a stereo sample every 480 cycles up to the 300th picture
  EXPECT_EQ(fnv1a(sound.data(), sound.size()), 0x89C25721C0A7AD97u);
}

// Start freezes the scene where it is and silences the sound until it is pressed again.
TEST(DemoTest, StartPausesPictureAndSound) {
  TempDir dir;
  const std::string script = "start@150-151";
  ASSERT_TRUE(run_demo({"--frames", "160", "--eyes", dir / "early.png", "--sram", dir / "a.srm",
                        "--input", script}));
  ASSERT_TRUE(run_demo({"--frames", "250", "--eyes", dir / "late.png", "--audio-out",
                        dir / "sound.wav", "--sram", dir / "b.srm", "--input", script}));

  EXPECT_EQ(read_png(dir / "early.png").pixels, read_png(dir / "late.png").pixels);
  const auto sound = wav_data(dir / "sound.wav");
  const std::size_t bytes_per_frame = 4 * 41667 / 50;
  ASSERT_GT(sound.size(), 200 * bytes_per_frame);
  const auto silent = [](auto begin, auto end) {
    return std::all_of(begin, end, [](std::uint8_t byte) { return byte == 0; });
  };
  EXPECT_FALSE(silent(sound.begin(), sound.begin() + 140 * bytes_per_frame));
  EXPECT_TRUE(silent(sound.begin() + 155 * bytes_per_frame, sound.end()));
}

// The save RAM keeps a signature and a start counter: a fresh save starts at 1, and
// every further start adds one.
TEST(DemoTest, StartCounterInSaveRamGoesUpByOneEachStart) {
  TempDir dir;
  const auto counter = [&] {
    const auto sram = read_file(dir / "save.srm");
    EXPECT_GE(sram.size(), 8u) << "no save RAM written";
    if (sram.size() < 8) return std::string();
    return std::string(sram.begin(), sram.begin() + 4) + std::to_string(sram[4] | sram[5] << 8);
  };
  for (const char* expected : {"KVDM1", "KVDM2", "KVDM3"}) {
    ASSERT_TRUE(run_demo({"--frames", "5", "--sram", dir / "save.srm"}));
    EXPECT_EQ(counter(), expected);
  }
}

}  // namespace
}  // namespace korvane

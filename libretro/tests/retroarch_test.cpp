// End to end with a real client: Debian's RetroArch runs the core on a private X server.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "../../cli/tests/program_outputs.h"
#include "../../core/tests/temp_dir.h"
#include "pad_and_save_cartridge.h"

namespace korvane {
namespace {

using testing::read_file;
using testing::TempDir;

// Runs RetroArch on `rom` for `frames` frames with `work` as its whole world and `settings`
// added to its configuration; true when it ended well and took its screenshot.
bool run_retroarch(const std::string& rom, const TempDir& work, unsigned frames,
                   const std::string& settings = "") {
  const std::string script = KORVANE_LIBRETRO_SOURCE_DIR "/tests/e2e/retroarch_run.sh";
  const std::string command = "bash '" + script + "' '" KORVANE_LIBRETRO_CORE "' '" + rom + "' '" +
                              work.path().string() + "' " + std::to_string(frames) + " '" +
                              settings + "' 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(RetroArch, ShowsTheDemoAsTheProgramDoesAndPlaysItsSound) {
  const TempDir work;
  ASSERT_TRUE(run_retroarch(KORVANE_DEMO_ROM, work, 300)) << "see the e2e: line above";
  ASSERT_TRUE(
      testing::run_korvane({"--headless", "--frames", "300", "--screenshot", work / "program.png",
                            "-s", work / "program.srm", KORVANE_DEMO_ROM}));
  // RetroArch's screenshot of the 300th frame at scale 1 is the program's, pixel for pixel.
  const testing::Image shot = testing::read_png(work / "shot.png", testing::ImageFormat::Rgb);
  const testing::Image program = testing::read_png(work / "program.png", testing::ImageFormat::Rgb);
  ASSERT_EQ(shot.width, 384u);
  ASSERT_EQ(shot.height, 224u);
  EXPECT_TRUE(shot.pixels == program.pixels) << "RetroArch's screenshot is not the demo's picture";

  // Six seconds of the tune reached the audio output, not silence.
  const auto sound = read_file(work / "audio.raw");
  EXPECT_GT(sound.size(), 4u * 30'000 * 5);
  EXPECT_TRUE(std::any_of(sound.begin(), sound.end(), [](std::uint8_t byte) { return byte != 0; }));
}

// The test cartridge writes "KORVANE!" and its start counter into SRAM: RetroArch's save file
// holds those bytes after a run, and the next run loads it and counts on.
TEST(RetroArch, SaveFileHoldsTheBytesTheGameWroteAndIsLoadedAgain) {
  const TempDir work;
  const std::string rom = work.write("pad-and-save.vb", testing::pad_and_save_cartridge());
  for (std::uint8_t counter = 1; counter <= 2; ++counter) {
    SCOPED_TRACE(counter);
    ASSERT_TRUE(run_retroarch(rom, work, 20)) << "see the e2e: line above";
    const auto save = read_file(work / "saves/pad-and-save.srm");
    ASSERT_EQ(save.size(), 1024u) << "the used part of the SRAM";
    const std::vector<std::uint8_t> expected{'K', 'O', 'R', 'V', 'A', 'N', 'E', '!', counter};
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), save.begin()));
    EXPECT_TRUE(
        std::all_of(save.begin() + 9, save.end(), [](std::uint8_t b) { return b == 0xFF; }));
  }
}

// RetroArch's own save states: the state it saves when the demo is closed after 100 frames
// and loads when the demo starts again goes on where it was. RetroArch restores an automatic
// state during the first frame of the new run, so after 50 frames it shows the program's 149th
// picture.
TEST(RetroArch, SaveStateGoesOnWhereTheGameWasSaved) {
  const TempDir work;
  ASSERT_TRUE(run_retroarch(KORVANE_DEMO_ROM, work, 100, "savestate_auto_save = \"true\""))
      << "see the e2e: line above";
  ASSERT_TRUE(std::filesystem::exists(work / "states/korvane-demo.state.auto"));
  ASSERT_TRUE(run_retroarch(KORVANE_DEMO_ROM, work, 50, "savestate_auto_load = \"true\""))
      << "see the e2e: line above";
  ASSERT_TRUE(
      testing::run_korvane({"--headless", "--frames", "149", "--screenshot", work / "program.png",
                            "-s", work / "program.srm", KORVANE_DEMO_ROM}));
  const testing::Image shot = testing::read_png(work / "shot.png", testing::ImageFormat::Rgb);
  const testing::Image program = testing::read_png(work / "program.png", testing::ImageFormat::Rgb);
  EXPECT_TRUE(shot.pixels == program.pixels) << "the loaded state did not go on where it was";
}

}  // namespace
}  // namespace korvane

// End to end: korvane in a real window on a private X server, with sound and the keyboard.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "../../core/tests/temp_dir.h"
#include "korvane/assembler.h"
#include "state_test_cartridge.h"
#include "window_test_cartridge.h"

namespace korvane {
namespace {

TEST(WindowRun, ShowsTheAnaglyphPlaysSoundAndSavesOnEscape) {
  const testing::TempDir dir;
  dir.write("window-test.vb", assemble_cartridge(testing::kWindowTestCartridge,
                                                 {.size = 64 * 1024, .name = "WINDOW TEST"}));
  const std::string script = std::string(KORVANE_SOURCE_DIR) + "/cli/tests/e2e/window_run.sh";
  const std::string command = "bash '" + script + "' '" + KORVANE_BINARY + "' '" +
                              (dir / "window-test.vb").string() + "' '" + dir.path().string() +
                              "' 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the e2e: line above";
}

TEST(WindowRun, SavesLoadsAndRewindsWithTheKeys) {
  const testing::TempDir dir;
  dir.write("state-test.vb",
            assemble_cartridge(testing::kStateTestCartridge, {.size = 1024, .name = "STATE TEST"}));
  const std::string script = std::string(KORVANE_SOURCE_DIR) + "/cli/tests/e2e/time_travel.sh";
  const std::string command = "bash '" + script + "' '" + KORVANE_BINARY + "' '" +
                              (dir / "state-test.vb").string() + "' '" + dir.path().string() +
                              "' 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the e2e: line above";
}

}  // namespace
}  // namespace korvane

// End to end: the player's window features in real windows on a private X server.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "../../core/tests/temp_dir.h"
#include "korvane/assembler.h"
#include "player_test_cartridge.h"
#include "window_test_cartridge.h"

namespace korvane {
namespace {

// Assembles both cartridges into a temporary directory and leaves the window checks to the shell
// script, whose exit status alone decides the result.
TEST(PlayerRun, SideBySideResizeFullscreenPauseAndRemappedKeys) {
  const testing::TempDir dir;
  dir.write("window-test.vb", assemble_cartridge(testing::kWindowTestCartridge,
                                                 {.size = 64 * 1024, .name = "WINDOW TEST"}));
  dir.write("player-test.vb", assemble_cartridge(testing::kPlayerTestCartridge,
                                                 {.size = 64 * 1024, .name = "PLAYER TEST"}));
  const std::string script = std::string(KORVANE_SOURCE_DIR) + "/cli/tests/e2e/player_run.sh";
  // The single quotes keep a path with spaces as one argument, and 2>&1 sends the script's errors
  // to the same stream as its other output.
  const std::string command =
      "bash '" + script + "' '" + KORVANE_BINARY + "' '" + (dir / "window-test.vb").string() +
      "' '" + (dir / "player-test.vb").string() + "' '" + dir.path().string() + "' 2>&1";
  const int status = std::system(command.c_str());
  // std::system returns a wait status, not an exit code: a script ending with 1 gives 256 on
  // Linux. WEXITSTATUS means something only once WIFEXITED holds.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the e2e: line above";
}

}  // namespace
}  // namespace korvane

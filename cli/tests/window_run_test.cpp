// End to end: korvane in a real window on a private X server, with sound and the keyboard.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "../../core/tests/temp_dir.h"
#include "korvane/assembler.h"
#include "long_bit_string_cartridge.h"
#include "state_test_cartridge.h"
#include "window_test_cartridge.h"

namespace korvane {
namespace {

// Runs the end-to-end script `name` of cli/tests/e2e on a test cartridge (the window test
// cartridge unless given); the script prints what went wrong.
void run_e2e_script(const std::string& name,
                    std::string_view source = testing::kWindowTestCartridge,
                    const CartridgeOptions& options = {.size = 64 * 1024, .name = "WINDOW TEST"}) {
  const testing::TempDir dir;
  dir.write("window-test.vb", assemble_cartridge(source, options));
  const std::string script = std::string(KORVANE_SOURCE_DIR) + "/cli/tests/e2e/" + name;
  const std::string command = "bash '" + script + "' '" + KORVANE_BINARY + "' '" +
                              (dir / "window-test.vb").string() + "' '" + dir.path().string() +
                              "' 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the e2e: line above";
}

TEST(WindowRun, ShowsTheAnaglyphPlaysSoundAndSavesOnEscape) {
  run_e2e_script("window_run.sh");
}

TEST(WindowRun, AnF12TapStopsTheSoundUntilContinue) {
  run_e2e_script("debugger_silence.sh");
}

// A close request or Escape inside a bit-string instruction of 2^29 bits (several seconds)
// ends the run within half a second, with the save.
TEST(WindowRun, ACloseRequestOrEscapeEndsALongInstructionAtOnce) {
  const testing::TempDir dir;
  dir.write("strings.vb", testing::long_bit_string_cartridge());
  const std::string script = std::string(KORVANE_SOURCE_DIR) + "/cli/tests/e2e/window_stop.sh";
  const std::string command = "bash '" + script + "' '" + KORVANE_BINARY + "' '" +
                              (dir / "strings.vb").string() + "' '" + dir.path().string() + "' '" +
                              KORVANE_CLOSE_REQUEST + "' " +
                              std::to_string(testing::kStopDeadline.count()) + " 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the e2e: line above";
}

TEST(WindowRun, SavesLoadsAndRewindsWithTheKeys) {
  run_e2e_script("time_travel.sh", testing::state_test_cartridge(),
                 {.size = 1024, .name = "STATE TEST"});
}

}  // namespace
}  // namespace korvane

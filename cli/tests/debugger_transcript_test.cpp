// Debugger transcripts: korvane runs a small cartridge headless in the debugger, the
// commands of NAME.cmd on its standard input, and its standard output must equal NAME.out.
// NAME.args, when present, holds extra command-line arguments. The cartridge is assembled
// from NAME.s when there is one, else from debugger.s; its labels are in cart.elf beside it,
// and @DIR@ in the arguments and commands names the directory of both.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../core/tests/temp_dir.h"
#include "korvane/assembler.h"

namespace korvane {
namespace {

const std::filesystem::path kTranscripts =
    std::filesystem::path(KORVANE_SOURCE_DIR) / "cli" / "tests" / "transcripts";

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> transcript_names() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(kTranscripts)) {
    if (entry.path().extension() == ".cmd") {
      names.push_back(entry.path().stem().string());
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

class DebuggerTranscript : public ::testing::TestWithParam<std::string> {};

TEST_P(DebuggerTranscript, MatchesTheExpectedOutput) {
  const std::string name = GetParam();
  const testing::TempDir dir;
  const std::filesystem::path source = std::filesystem::exists(kTranscripts / (name + ".s"))
                                           ? kTranscripts / (name + ".s")
                                           : kTranscripts / "debugger.s";
  const AssembledCartridge cartridge =
      assemble_cartridge_with_labels(read_text(source), {.size = 1024});
  const auto rom = dir.write("cart.vb", cartridge.image);
  dir.write("cart.elf", symbol_elf(cartridge.labels, 1024));
  const auto with_dir = [&](std::string text) {
    for (std::size_t at; (at = text.find("@DIR@")) != std::string::npos;) {
      text.replace(at, 5, dir.path().string());
    }
    return text;
  };

  std::string args;
  if (std::filesystem::exists(kTranscripts / (name + ".args"))) {
    args = with_dir(read_text(kTranscripts / (name + ".args")));
    args.erase(args.find_last_not_of("\n") + 1);
  }
  const std::string commands_text = with_dir(read_text(kTranscripts / (name + ".cmd")));
  const auto commands =
      dir.write("commands", std::vector<std::uint8_t>(commands_text.begin(), commands_text.end()));
  const std::string command = std::string("'") + KORVANE_BINARY + "' --headless --debug " + args +
                              " -s '" + (dir / "save.srm").string() + "' '" + rom.string() +
                              "' < '" + commands.string() + "' 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    output.append(buffer, n);
  }
  const int status = ::pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(output, with_dir(read_text(kTranscripts / (name + ".out"))));
}

INSTANTIATE_TEST_SUITE_P(Transcripts, DebuggerTranscript, ::testing::ValuesIn(transcript_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace korvane

// The player's save under bad inputs and interrupted runs: every way start-up or shutdown can
// fail reports itself and leaves the previous save file as it was; SIGINT and SIGTERM end a
// run with the usual save; a process killed in the middle of a save leaves the old file or
// the new one, never a torn one. Also replays the command and debugger fuzz targets' inputs.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../core/tests/temp_dir.h"
#include "../../fuzz/command_target.h"
#include "../../fuzz/debugger_target.h"
#include "../../fuzz/replay.h"
#include "korvane/assembler.h"
#include "korvane/sram.h"

namespace korvane {
namespace {

using testing::read_file;
using testing::TempDir;

constexpr uid_t kNobody = 65534;

struct Launch {
  std::vector<std::string> args;
  bool unprivileged = false;  // run as the user nobody, for whom permissions hold
};

struct Finished {
  int wait_status = 0;
  std::string err;

  bool exited_with(int status) const {
    return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == status;
  }
};

// Starts korvane in `dir` with standard input from /dev/null and standard error in a file
// there.
pid_t spawn_korvane(const TempDir& dir, const Launch& launch) {
  std::vector<std::string> args = launch.args;
  args.insert(args.begin(), KORVANE_BINARY);
  std::vector<char*> argv;
  for (auto& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  const std::string err_path = (dir / "stderr.txt").string();

  const pid_t child = ::fork();
  if (child == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open("/dev/null", O_WRONLY);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::chdir(dir.path().c_str()) != 0) {
      ::_exit(127);
    }
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (launch.unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(127);
    }
    ::execv(argv[0], argv.data());
    ::_exit(126);
  }
  return child;
}

Finished wait_korvane(const TempDir& dir, pid_t child) {
  Finished finished;
  if (child < 0 || ::waitpid(child, &finished.wait_status, 0) != child) {
    ADD_FAILURE() << "korvane did not run";
    return finished;
  }
  const auto err = read_file(dir / "stderr.txt");
  finished.err.assign(err.begin(), err.end());
  std::filesystem::remove(dir / "stderr.txt");
  return finished;
}

Finished run_korvane(const TempDir& dir, const Launch& launch) {
  return wait_korvane(dir, spawn_korvane(dir, launch));
}

// True once `child` has its handlers for SIGINT and SIGTERM in place.
bool catches_stop_signals(pid_t child) {
  std::ifstream status("/proc/" + std::to_string(child) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigCgt:")) {
      const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
      const unsigned long long wanted = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
      return (caught & wanted) == wanted;
    }
  }
  return false;
}

// The processor time `child` has used so far, in clock ticks; -1 once it is gone.
long long cpu_ticks(pid_t child) {
  std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The fields after the command name, which is in parentheses and may hold spaces.
  const std::size_t end = text.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  long long utime = 0;
  long long stime = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) utime = std::stoll(field);
    if (number == 15) stime = std::stoll(field);
  }
  return utime + stime;
}

// Waits until `child` catches the stop signals and has then run for a while. The game writes
// its save in its first few instructions; "a while" is counted in the processor time the
// child spent, not in wall time, so that a slow build (ThreadSanitizer) or a busy machine
// cannot make the signal arrive before the game has started.
bool wait_until_running(pid_t child) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  long long handlers_in_place = -1;
  const long long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  while (std::chrono::steady_clock::now() < deadline) {
    if (handlers_in_place < 0) {
      if (catches_stop_signals(child)) handlers_in_place = cpu_ticks(child);
    } else {
      const long long ticks = cpu_ticks(child);
      if (ticks < 0) return false;
      if (ticks - handlers_in_place >= ticks_per_second / 4) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A cartridge that marks its save at once (0xA5 at offset 0), then counts at offset 1 for
// as long as it runs; with `then_fatal` it meets an unmapped address after the mark.
std::vector<std::uint8_t> saving_cartridge(bool then_fatal = false) {
  std::string source = R"(
.org 0x07000000
start:
  movhi 0x600, r0, r1
  movea 0xA5, r0, r2
  st.b r2, 0[r1]
)";
  source += then_fatal ? R"(
  movhi 0x300, r0, r3
  ld.b 0[r3], r4
)"
                       : R"(
loop:
  add 1, r5
  st.b r5, 1[r1]
  br loop
)";
  source += ".vector 0xFFFFFFF0, start\n";
  return assemble_cartridge(source, {.size = 1024});
}

std::vector<std::uint8_t> pattern(std::size_t length, std::uint8_t value) {
  return std::vector<std::uint8_t>(length, value);
}

const std::vector<std::string> kBounded = {"--headless", "--frames", "2"};

std::vector<std::string> args(std::initializer_list<std::string> first,
                              const std::vector<std::string>& rest = {}) {
  std::vector<std::string> all(first);
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

TEST(BadInputs, StartUpFailuresReportThemselvesAndLeaveTheSaveAlone) {
  const TempDir dir;
  const auto save = pattern(2048, 0x11);
  dir.write("save.srm", save);
  dir.write("empty.vb", {});
  {
    // One byte over the largest cartridge, without writing 16 MiB to the disk.
    std::ofstream(dir / "huge.vb").close();
    std::filesystem::resize_file(dir / "huge.vb", kMaxImageSize + 1);
  }
  std::filesystem::create_directory(dir / "folder.vb");
  auto bad_name = pattern(1024, 0x20);
  bad_name[480] = 0x80;  // no Windows-31J character starts with 0x80
  dir.write("bad-name.vb", bad_name);
  auto bad_game_code = pattern(1024, 0x20);
  bad_game_code[507] = 0xC3;  // a two-byte lead followed by a space
  dir.write("bad-game-code.vb", bad_game_code);

  const struct {
    const char* rom;
    const char* report;
  } cases[] = {
      {"empty.vb", "korvane: failed to load ROM empty.vb: Invalid ROM size\n"},
      {"huge.vb", "korvane: failed to load ROM huge.vb: Invalid ROM size\n"},
      {"folder.vb", "korvane: failed to load ROM folder.vb: Is a directory\n"},
      {"bad-name.vb", "korvane: failed to decode the ROM's game name: invalid sequence\n"},
      {"bad-game-code.vb",
       "korvane: failed to decode the ROM's game code: invalid UTF-8 sequence\n"},
  };
  for (const auto& c : cases) {
    const Finished run = run_korvane(dir, {args({c.rom, "-s", "save.srm"}, kBounded)});
    EXPECT_TRUE(run.exited_with(1)) << c.rom;
    EXPECT_EQ(run.err, c.report);
  }
  EXPECT_EQ(read_file(dir / "save.srm"), save);
}

// Permissions bind only users other than root, so these runs drop to the user nobody.
TEST(BadInputs, UnreadableRomAndUnwritableSaveDirectory) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run korvane as another user";
  }
  const TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  dir.write("game.vb", saving_cartridge());
  dir.write("locked.vb", saving_cartridge());
  ::chmod((dir / "locked.vb").c_str(), 0);
  std::filesystem::create_directory(dir / "saves");  // root's, so nobody cannot create in it
  const auto save = pattern(2048, 0x11);
  dir.write("saves/game.srm", save);

  const Finished probe = run_korvane(dir, {{"--version"}, true});
  if (probe.exited_with(126)) {
    GTEST_SKIP() << "the user nobody cannot execute " << KORVANE_BINARY;
  }

  const Finished unreadable = run_korvane(dir, {args({"locked.vb"}, kBounded), true});
  EXPECT_TRUE(unreadable.exited_with(1));
  EXPECT_EQ(unreadable.err, "korvane: failed to load ROM locked.vb: Permission denied\n");

  const Finished unwritable =
      run_korvane(dir, {args({"game.vb", "-s", "saves/game.srm"}, kBounded), true});
  EXPECT_TRUE(unwritable.exited_with(1));
  EXPECT_EQ(unwritable.err, "korvane: failed to save SRAM saves/game.srm: Permission denied\n");
  EXPECT_EQ(read_file(dir / "saves/game.srm"), save);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "saves"), {}), 1);
}

TEST(BadInputs, SaveIntoAMissingDirectoryAndAFatalErrorMidRun) {
  const TempDir dir;
  dir.write("game.vb", saving_cartridge());
  dir.write("fatal.vb", saving_cartridge(true));
  const auto save = pattern(2048, 0x11);
  dir.write("fatal.srm", save);

  const Finished missing = run_korvane(dir, {args({"game.vb", "-s", "gone/game.srm"}, kBounded)});
  EXPECT_TRUE(missing.exited_with(1));
  EXPECT_EQ(missing.err, "korvane: failed to save SRAM gone/game.srm: No such file or directory\n");

  // The game wrote its save and then crashed the console: nothing of that run is saved.
  const Finished fatal = run_korvane(dir, {args({"fatal.vb"}, kBounded)});
  EXPECT_TRUE(fatal.exited_with(1));
  EXPECT_EQ(fatal.err, "korvane: Unrecognized addr: 0x03000000\n");
  EXPECT_EQ(read_file(dir / "fatal.srm"), save);
}

TEST(InterruptedRuns, StopSignalsEndTheRunWithTheUsualSave) {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(::strsignal(signal_number));
    const TempDir dir;
    dir.write("fresh.vb", saving_cartridge());
    dir.write("loaded.vb", saving_cartridge());
    dir.write("loaded.srm", pattern(2048, 0x11));

    // A fresh image the game used is saved whole; a loaded one at its own length.
    for (const auto& [rom, length] :
         {std::pair{"fresh.vb", Sram::kCapacity}, {"loaded.vb", 2048u}}) {
      const pid_t child = spawn_korvane(dir, {{rom, "--headless"}});
      ASSERT_TRUE(wait_until_running(child)) << rom;
      ::kill(child, signal_number);
      const Finished run = wait_korvane(dir, child);
      EXPECT_TRUE(run.exited_with(0)) << rom << ": " << run.err;
      EXPECT_EQ(run.err, "");
      const std::string save = std::string(rom).replace(std::string(rom).find(".vb"), 3, ".srm");
      const auto saved = read_file(dir / save);
      ASSERT_EQ(saved.size(), length) << rom;
      EXPECT_EQ(saved[0], 0xA5) << rom;
      if (length == 2048) {
        EXPECT_TRUE(std::all_of(saved.begin() + 2, saved.end(), [](auto b) { return b == 0x11; }));
      }
    }
  }
}

TEST(InterruptedRuns, ASecondSignalEndsTheProcessAtOnceWithoutTouchingTheSave) {
  const TempDir dir;
  dir.write("game.vb", saving_cartridge());
  const auto save = pattern(2048, 0x11);
  dir.write("game.srm", save);

  const pid_t child = spawn_korvane(dir, {{"game.vb", "--headless"}});
  ASSERT_TRUE(wait_until_running(child));
  // Stopped, the process receives both signals together: the second arrives before the
  // first can have ended the run.
  ::kill(child, SIGSTOP);
  ::kill(child, SIGINT);
  ::kill(child, SIGTERM);
  ::kill(child, SIGCONT);
  const Finished run = wait_korvane(dir, child);
  ASSERT_TRUE(WIFSIGNALED(run.wait_status)) << "exit status " << WEXITSTATUS(run.wait_status);
  EXPECT_TRUE(WTERMSIG(run.wait_status) == SIGINT || WTERMSIG(run.wait_status) == SIGTERM);
  EXPECT_EQ(read_file(dir / "game.srm"), save);
}

// A 16 MiB image in which every byte is `value`.
Sram filled_sram(std::uint8_t value) {
  Sram sram;
  for (std::uint32_t o = 0; o < Sram::kCapacity; ++o) {
    sram.write(o, value);
  }
  sram.touch(0);
  return sram;
}

TEST(InterruptedRuns, AKillInTheMiddleOfASaveLeavesTheOldOrTheNewFile) {
  const TempDir dir;
  const auto path = dir / "game.srm";
  const Sram first = filled_sram(0x11);
  const Sram second = filled_sram(0x22);
  first.save(path);

  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> delay_us(0, 150'000);
  for (int kill = 0; kill < 12; ++kill) {
    const pid_t child = ::fork();
    if (child == 0) {
      for (;;) {
        second.save(path);
        first.save(path);
      }
    }
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    const auto bytes = read_file(path);
    ASSERT_EQ(bytes.size(), Sram::kCapacity) << "after kill " << kill;
    const std::uint8_t value = bytes.front();
    EXPECT_TRUE(value == 0x11 || value == 0x22) << "after kill " << kill;
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [value](auto b) { return b == value; }))
        << "a torn file after kill " << kill;
  }
}

TEST(FuzzRegression, CommandAndDebuggerInputs) {
  fuzz::replay_inputs("command", fuzz::command_target);
  fuzz::replay_inputs("debugger", fuzz::debugger_target);
}

}  // namespace
}  // namespace korvane

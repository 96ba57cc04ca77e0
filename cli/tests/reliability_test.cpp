// The player's save under bad inputs and interrupted runs: every way start-up or shutdown can
// fail reports itself and leaves the previous save file as it was; SIGINT and SIGTERM end a
// run with the usual save; a process killed in the middle of a save leaves the old file or
// the new one, never a torn one. Also replays the command and debugger fuzz targets' inputs.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
#include <string_view>
#include <thread>
#include <vector>

#include "../../core/tests/temp_dir.h"
#include "../../fuzz/command_target.h"
#include "../../fuzz/debugger_target.h"
#include "../../fuzz/replay.h"
#include "korvane/assembler.h"
#include "korvane/sram.h"
#include "long_bit_string_cartridge.h"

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
      const unsigned long long wanted =
          (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1)) | (1ull << (SIGHUP - 1));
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

enum class Then { Count, Fatal, LongBitStrings };

// A cartridge that marks its save at once (0xA5 at offset 0), then counts at offset 1 for
// as long as it runs; or meets an unmapped address after the mark; or loops on bit strings
// of 2^29 bits, which copy the cartridge expansion, work RAM, SRAM and ROM regions onto
// themselves (several seconds each).
std::vector<std::uint8_t> saving_cartridge(Then then = Then::Count) {
  std::string source = testing::kMarkTheSave;
  source += then == Then::Fatal   ? R"(
  movhi 0x300, r0, r3
  ld.b 0[r3], r4
)"
            : then == Then::Count ? R"(
loop:
  add 1, r5
  st.b r5, 1[r1]
  br loop
)"
                                  : testing::kLongBitStringLoop;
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
  ::chmod((dir / "saves/game.srm").c_str(), 0666);  // only the directory stands in the way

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
  dir.write("fatal.vb", saving_cartridge(Then::Fatal));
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

// Within half a second, even inside an instruction that takes seconds.
TEST(InterruptedRuns, StopSignalsEndTheRunWithTheUsualSave) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal_number));
    const TempDir dir;
    dir.write("fresh.vb", saving_cartridge());
    dir.write("loaded.vb", saving_cartridge());
    dir.write("loaded.srm", pattern(2048, 0x11));
    dir.write("strings.vb", saving_cartridge(Then::LongBitStrings));
    dir.write("strings.srm", pattern(2048, 0x11));

    // A fresh image the game used is saved whole; a loaded one at its own length.
    for (const auto& [rom, length] :
         {std::pair{"fresh.vb", Sram::kCapacity}, {"loaded.vb", 2048u}, {"strings.vb", 2048u}}) {
      const pid_t child = spawn_korvane(dir, {{rom, "--headless"}});
      ASSERT_TRUE(wait_until_running(child)) << rom;
      const auto signalled = std::chrono::steady_clock::now();
      ::kill(child, signal_number);
      const Finished run = wait_korvane(dir, child);
      // The fresh image's save writes 16 MiB, which a busy disk may take its time over.
      if (length == 2048) {
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, testing::kStopDeadline) << rom;
      }
      EXPECT_TRUE(run.exited_with(0)) << rom << ": " << run.err;
      EXPECT_EQ(run.err, "");
      const std::string save = std::string(rom).replace(std::string(rom).find(".vb"), 3, ".srm");
      const auto saved = read_file(dir / save);
      ASSERT_EQ(saved.size(), length) << rom;
      EXPECT_EQ(saved[0], 0xA5) << rom;
      if (length == 2048) {
        const std::size_t unchanged = std::string_view(rom) == "strings.vb" ? 1 : 2;
        EXPECT_TRUE(std::all_of(saved.begin() + static_cast<std::ptrdiff_t>(unchanged), saved.end(),
                                [](auto b) { return b == 0x11; }))
            << rom;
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

// The temporary files of saves and other outputs, left in `dir`.
std::vector<std::string> temporary_files(const TempDir& dir) {
  std::vector<std::string> names;
  for (const std::string& name : dir.entries()) {
    if (name.starts_with("korvane.tmp-")) names.push_back(name);
  }
  return names;
}

TEST(InterruptedRuns, ASecondSignalDuringTheSaveRemovesItsTemporaryFile) {
  const TempDir dir;
  dir.write("game.vb", saving_cartridge());
  bool caught_in_the_save = false;
  for (int attempt = 0; attempt < 10 && !caught_in_the_save; ++attempt) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
    const pid_t child = spawn_korvane(dir, {{"game.vb", "--headless"}});
    ASSERT_TRUE(wait_until_running(child));
    ::kill(child, SIGINT);
    // The save's temporary file appears: the second signal comes while it is written.
    bool created = false;
    alignas(inotify_event) char events[4096];
    pollfd poll_watch{watch, POLLIN, 0};
    while (!created && ::poll(&poll_watch, 1, 10'000) == 1) {
      const ssize_t length = ::read(watch, events, sizeof events);
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        created = created || std::string_view(event->name).starts_with("korvane.tmp-");
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    ::kill(child, SIGTERM);
    const Finished run = wait_korvane(dir, child);
    ::close(watch);
    ASSERT_TRUE(created);
    EXPECT_EQ(temporary_files(dir), std::vector<std::string>{});
    caught_in_the_save = WIFSIGNALED(run.wait_status);
    if (caught_in_the_save) {
      EXPECT_FALSE(std::filesystem::exists(dir / "game.srm"));
    } else {  // the save was quicker: it is whole
      EXPECT_EQ(std::filesystem::file_size(dir / "game.srm"), Sram::kCapacity);
      std::filesystem::remove(dir / "game.srm");
    }
  }
  EXPECT_TRUE(caught_in_the_save);
}

// Output files never replace the inputs, nor a special file; refused before anything runs.
TEST(BadInputs, OutputsThatWouldReplaceAnInputOrASpecialFileAreRefused) {
  const TempDir dir;
  dir.write("game.vb", saving_cartridge());
  const auto save = pattern(2048, 0x11);
  dir.write("game.srm", save);
  dir.write("new.vb", saving_cartridge());
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  const struct {
    std::vector<std::string> args;
    const char* report;
  } cases[] = {
      {{"game.vb", "--screenshot", "game.vb"},
       "korvane: refusing --screenshot game.vb: it is the ROM file game.vb\n"},
      {{"game.vb", "--eyes", "./folder/../game.srm"},
       "korvane: refusing --eyes ./folder/../game.srm: it is the SRAM file game.srm\n"},
      // The save that this run would create is no place for a recording either.
      {{"new.vb", "--audio-out", "new.srm"},
       "korvane: refusing --audio-out new.srm: it is the SRAM file new.srm\n"},
      {{"game.vb", "--audio-out", "folder"},
       "korvane: refusing --audio-out folder: it is a directory\n"},
      {{"game.vb", "--screenshot", "fifo"}, "korvane: refusing --screenshot fifo: it is a FIFO\n"},
      {{"game.vb", "-s", "fifo"}, "korvane: refusing SRAM path fifo: it is a FIFO\n"},
      {{"game.vb", "-s", "folder"}, "korvane: refusing SRAM path folder: it is a directory\n"},
  };
  const auto rom = read_file(dir / "game.vb");
  for (const auto& c : cases) {
    const Finished run = run_korvane(dir, {args({}, c.args)});
    EXPECT_TRUE(run.exited_with(1)) << c.report;
    EXPECT_EQ(run.err, c.report);
  }
  EXPECT_EQ(read_file(dir / "game.vb"), rom);
  EXPECT_EQ(read_file(dir / "game.srm"), save);
  EXPECT_THAT(dir.entries(),
              ::testing::ElementsAre("fifo", "folder", "game.srm", "game.vb", "new.vb"));
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo"));
}

// Failures to write an output are one-line reports with status 1, after the save; a path with
// a line break makes a report of one line, too.
TEST(BadInputs, OutputFailuresAreOneLineReportsAfterTheSave) {
  const TempDir dir;
  dir.write("game.vb", saving_cartridge());
  const struct {
    std::vector<std::string> args;
    const char* report;
    bool saved;
  } cases[] = {
      {{"--audio-out", "/dev/full"},
       "korvane: failed to write WAV /dev/full: No space left on device\n",
       true},
      {{"--screenshot", "/dev/full"},
       "korvane: failed to write PNG /dev/full: No space left on device\n",
       true},
      {{"--audio-out", "gone/x.wav"},
       "korvane: failed to write WAV gone/x.wav: No such file or directory\n",
       false},
      {{"--eyes", "gone\n/x.png"},
       "korvane: failed to write PNG gone\\n/x.png: No such file or directory\n",
       true},
  };
  for (const auto& c : cases) {
    const Finished run =
        run_korvane(dir, {args({"game.vb", "--headless", "--frames", "2"}, c.args)});
    EXPECT_TRUE(run.exited_with(1)) << c.report;
    EXPECT_EQ(run.err, c.report);
    EXPECT_EQ(std::filesystem::exists(dir / "game.srm"), c.saved) << c.report;
    std::filesystem::remove(dir / "game.srm");
  }
  EXPECT_THAT(dir.entries(), ::testing::ElementsAre("game.vb"));
}

// With SIGPIPE ignored, debugger output into a closed pipe is a failed write, reported at
// the end; the save still happens.
TEST(BadInputs, OutputIntoAClosedPipeIsReportedAfterTheSave) {
  const TempDir dir;
  dir.write("game.vb", saving_cartridge());
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ::close(pipe_ends[0]);
  const pid_t child = ::fork();
  if (child == 0) {
    const int err = ::open((dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || ::chdir(dir.path().c_str()) != 0) ::_exit(127);
    ::dup2(pipe_ends[1], 1);
    ::dup2(err, 2);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::execl(KORVANE_BINARY, KORVANE_BINARY, "game.vb", "--headless", "--debug", nullptr);
    ::_exit(126);
  }
  ::close(pipe_ends[1]);
  const Finished run = wait_korvane(dir, child);
  EXPECT_TRUE(run.exited_with(1));
  EXPECT_EQ(run.err, "korvane: failed to write standard output\n");
}

// A save path that is not a plain writable file: a character device is written through (so
// /dev/null discards the save), a link is followed to the file it names, even one that does
// not exist yet, a read-only file is left alone, and any valid name can be saved.
TEST(BadInputs, SpecialSavePathsAreWrittenWhereTheyLead) {
  const TempDir dir;
  dir.write("game.vb", saving_cartridge());
  std::filesystem::create_directory(dir / "saves");
  std::filesystem::create_symlink("saves/linked.srm", dir / "dangling.srm");
  const auto save = pattern(2048, 0x11);
  dir.write("locked.srm", save);
  ::chmod((dir / "locked.srm").c_str(), 0444);
  const std::string longest(255, 'n');
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::mknod((dir / "mynull").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  }

  const struct {
    std::string sram;
    const char* report;
  } cases[] = {
      {"/dev/null", ""},
      {"dangling.srm", ""},
      {"locked.srm", "korvane: SRAM file locked.srm is read-only; this run will not be saved\n"},
      {longest, ""},
      {root ? "mynull" : "/dev/null", ""},
  };
  for (const auto& c : cases) {
    const Finished run = run_korvane(dir, {args({"game.vb", "-s", c.sram}, kBounded)});
    EXPECT_TRUE(run.exited_with(0)) << c.sram << ": " << run.err;
    EXPECT_EQ(run.err, c.report);
  }
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  if (root) {
    EXPECT_TRUE(std::filesystem::is_character_file(dir / "mynull"));
  }
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling.srm"));
  EXPECT_EQ(read_file(dir / "saves/linked.srm").size(), Sram::kCapacity);
  EXPECT_EQ(read_file(dir / "locked.srm"), save);
  EXPECT_EQ(read_file(dir / longest).size(), Sram::kCapacity);
  EXPECT_EQ(temporary_files(dir), std::vector<std::string>{});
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

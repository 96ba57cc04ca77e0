// The developer tools through the built program: the profiler against a hand-counted
// program, the trace, bad symbol files and outputs, and scripts that stream or step long.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "../../core/tests/temp_dir.h"
#include "korvane/assembler.h"

namespace korvane {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::uint8_t> bytes_of(const std::string& text) {
  return {text.begin(), text.end()};
}

struct SessionRun {
  int status = -1;
  std::string out;  // standard output and standard error together
};

// Runs korvane headless in the debugger on `rom` with `input` as its standard input.
SessionRun run_debugger(const TempDir& dir, const std::filesystem::path& rom,
                        const std::string& input, const std::string& args = "") {
  const auto commands = dir.write("commands", bytes_of(input));
  const std::string command = std::string("cd '") + dir.path().string() + "' && '" +
                              KORVANE_BINARY + "' --headless --debug " + args + " -s save.srm '" +
                              rom.string() + "' < '" + commands.string() + "' 2>&1";
  SessionRun run;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    run.out.append(buffer, n);
  }
  run.status = ::pclose(pipe);
  return run;
}

// A main loop that calls `work`: per pass jal (3 cycles) and br (3) in start, two adds (1
// each) and jmp (3) in work; the reset vector's jr takes 3.
constexpr const char* kCountedProgram = R"(
.org 0x07000000
start:
        jal work
        br start
work:
        add 1, r1
        add 1, r1
        jmp [r31]
)";

struct Cartridge {
  std::filesystem::path rom;
  std::filesystem::path elf;
};

Cartridge write_cartridge(const TempDir& dir, const char* source) {
  const AssembledCartridge assembled = assemble_cartridge_with_labels(source, {.size = 1024});
  return {dir.write("cart.vb", assembled.image),
          dir.write("cart.elf", symbol_elf(assembled.labels, 1024))};
}

TEST(Profiler, CountsExactlyWhatAHandCountSays) {
  const TempDir dir;
  const Cartridge cart = write_cartridge(dir, kCountedProgram);
  // The jr, then eleven passes of five instructions.
  const SessionRun run =
      run_debugger(dir, cart.rom, "s 56\nq\n", "--symbols cart.elf --profile profile.txt");
  ASSERT_EQ(run.status, 0) << run.out;
  const std::string table = read_text(dir / "profile.txt");
  EXPECT_THAT(table, HasSubstr("Korvane profile: 124 cycles, 0 frames"));
  const auto row = [&](const std::string& name) {
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string first;
      words >> first;
      if (first == name) {
        std::uint64_t calls = 0, self = 0, inclusive = 0;
        words >> calls >> self >> inclusive;
        return std::vector<std::uint64_t>{calls, self, inclusive};
      }
    }
    return std::vector<std::uint64_t>{};
  };
  EXPECT_EQ(row("start"), (std::vector<std::uint64_t>{0, 66, 121}));
  EXPECT_EQ(row("work"), (std::vector<std::uint64_t>{11, 55, 55}));
  // The reset vector lies in no symbol: its 256-byte block.
  EXPECT_EQ(row("0xffffff00"), (std::vector<std::uint64_t>{0, 3, 3}));
  // Sorted by self cycles.
  EXPECT_LT(table.find("\nstart"), table.find("\nwork"));

  const std::string callgrind = read_text(dir / "profile.txt.callgrind");
  EXPECT_THAT(callgrind, HasSubstr("events: Cycles\nsummary: 124\n"));
  EXPECT_THAT(callgrind, HasSubstr("cfn=(3) work\ncalls=11 0\n0 55\n"));
  if (std::system("command -v callgrind_annotate > /dev/null") == 0) {
    const std::string annotate = "callgrind_annotate '" + (dir / "profile.txt.callgrind").string() +
                                 "' > '" + (dir / "annotated").string() + "' 2>&1";
    EXPECT_EQ(std::system(annotate.c_str()), 0);
    EXPECT_THAT(read_text(dir / "annotated"), HasSubstr("124"));
  }
}

TEST(Trace, WritesOneLinePerInstructionWithItsChanges) {
  const TempDir dir;
  const Cartridge cart = write_cartridge(dir, kCountedProgram);
  const SessionRun run =
      run_debugger(dir, cart.rom, "trace t.txt 4\ns 6\ntrace\nq\n", "--symbols cart.elf");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("Trace t.txt: 4 instructions\n"));
  EXPECT_THAT(run.out, HasSubstr("No trace is being written\n"));
  EXPECT_EQ(read_text(dir / "t.txt"),
            "0 0xfffffff0  ffab10fc    jr 67107856 (0xfffffc00 start)\n"
            "3 0xfffffc00 start  00ac0600    jal 6 (0xfffffc06 work)  ; r31=0xfffffc04\n"
            "6 0xfffffc06 work  2144        add 1, r1  ; r1=0xdeadbef0 psw=0x00008002\n"
            "7 0xfffffc08 work+0x2  2144        add 1, r1  ; r1=0xdeadbef1\n");
  // Only the trace itself is left: its temporary file was renamed.
  std::vector<std::string> entries = dir.entries();
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"cart.elf", "cart.vb", "commands", "t.txt"}));
}

TEST(Trace, ASizeLimitEndsItAndAFullDiskStopsItWithAReport) {
  const TempDir dir;
  const Cartridge cart = write_cartridge(dir, kCountedProgram);
  const SessionRun limited =
      run_debugger(dir, cart.rom, "s 100\nq\n", "--trace t.txt --trace-limit 130");
  ASSERT_EQ(limited.status, 0) << limited.out;
  const std::string trace = read_text(dir / "t.txt");
  EXPECT_LE(trace.size(), 130u);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 2);  // whole lines only

  // A device is written directly, never replaced by a renamed file.
  const SessionRun device = run_debugger(dir, cart.rom, "trace /dev/null 3\ns 3\nq\n");
  EXPECT_THAT(device.out, HasSubstr("Trace /dev/null: 3 instructions\n"));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));

  const SessionRun full = run_debugger(dir, cart.rom, "trace /dev/full\ns 2000\nr\nq\n");
  ASSERT_EQ(full.status, 0) << full.out;
  EXPECT_THAT(full.out, HasSubstr("Trace /dev/full: No space left on device; tracing stopped\n"));
  EXPECT_THAT(full.out, HasSubstr("pc: 0x"));  // the session went on
}

TEST(Symbols, BadFilesAreOneLineReportsAndTheSessionGoesOn) {
  const TempDir dir;
  const Cartridge cart = write_cartridge(dir, kCountedProgram);
  std::vector<std::uint8_t> elf = symbol_elf({{"start", 0x07000000}}, 1024);
  std::vector<std::uint8_t> truncated(elf.begin(), elf.begin() + 60);
  std::vector<std::uint8_t> foreign = elf;
  foreign[18] = 62;  // x86-64
  dir.write("truncated.elf", truncated);
  dir.write("foreign.elf", foreign);
  dir.write("text.elf", bytes_of("not an ELF file at all\n"));
  const SessionRun run = run_debugger(
      dir, cart.rom,
      "symbols truncated.elf\nsymbols foreign.elf\nsymbols text.elf\nsymbols missing.elf\n"
      "symbols cart.elf\nab work if r1 == = 2\nr\nq\n");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("Cannot load symbols from truncated.elf: truncated ELF file\n"));
  EXPECT_THAT(
      run.out,
      HasSubstr("Cannot load symbols from foreign.elf: not a V810 ELF file (machine 62)\n"));
  EXPECT_THAT(run.out, HasSubstr("Cannot load symbols from text.elf: not an ELF file\n"));
  EXPECT_THAT(run.out,
              HasSubstr("Cannot load symbols from missing.elf: No such file or directory\n"));
  EXPECT_THAT(run.out, HasSubstr("Loaded 2 symbols from cart.elf\n"));
  EXPECT_THAT(run.out, HasSubstr("Unable to parse command: at column 18: found \"=\""));
  EXPECT_THAT(run.out, HasSubstr("pc: 0x"));
  // Each report is one line.
  const std::size_t truncated_at = run.out.find("truncated.elf: ");
  EXPECT_LT(run.out.find('\n', truncated_at), run.out.find("foreign.elf"));

  // On the command line the report goes to standard error and the run goes on.
  const SessionRun start = run_debugger(dir, cart.rom, "r\nq\n", "--symbols foreign.elf");
  EXPECT_EQ(start.status, 0);
  EXPECT_THAT(start.out,
              HasSubstr("korvane: cannot load symbols from foreign.elf: not a V810 ELF file"));
  EXPECT_THAT(start.out, HasSubstr("pc: 0x"));
}

TEST(DeveloperOutputs, NeverNameTheRomOrTheSave) {
  const TempDir dir;
  const Cartridge cart = write_cartridge(dir, kCountedProgram);
  const std::string rom_before = read_text(cart.rom);
  const struct {
    std::string args;
    std::string report;
  } cases[] = {
      {"--trace cart.vb", "korvane: refusing trace path cart.vb: it is the ROM file "},
      {"--trace ./save.srm", "korvane: refusing trace path ./save.srm: it is the SRAM file "},
      {"--profile cart.vb", "korvane: refusing profile path cart.vb: it is the ROM file "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const SessionRun run = run_debugger(dir, cart.rom, "s 3\nq\n", c.args);
    EXPECT_EQ(WEXITSTATUS(run.status), 1);
    EXPECT_THAT(run.out, HasSubstr(c.report));
    EXPECT_EQ(read_text(cart.rom), rom_before);
  }
  // The debugger's trace and pictures refuse them too, and the session goes on.
  const SessionRun session =
      run_debugger(dir, cart.rom, "trace " + cart.rom.string() + "\nchars save.srm\ns 3\nq\n");
  EXPECT_THAT(session.out,
              HasSubstr("Cannot write trace " + cart.rom.string() + ": it is the ROM file\n"));
  EXPECT_THAT(session.out, HasSubstr("Cannot write PNG save.srm: it is the SRAM file\n"));
  EXPECT_EQ(read_text(cart.rom), rom_before);
  EXPECT_FALSE(std::filesystem::exists(dir / "save.srm"));
}

// A script's continue takes effect before its next line: registers at the breakpoint.
TEST(ScriptedDebugging, LinesAfterAContinueRunWhenTheMachineStopsAgain) {
  const TempDir dir;
  const Cartridge cart = write_cartridge(dir, kCountedProgram);
  const SessionRun run = run_debugger(dir, cart.rom, "ab work\nc\nr\nq\n", "--symbols cart.elf");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("* 0xfffffc06 <work>  2144        add 1, r1\n"
                                 "(mirel 0xfffffc06) > pc: 0xfffffc06\n"));
  EXPECT_THAT(run.out, HasSubstr(" r31: 0xfffffc04\n"));

  // With nothing to stop it, a continue runs to the frame limit; the lines after it then run.
  const SessionRun framed = run_debugger(dir, cart.rom, "c\nr\n", "--frames 3");
  ASSERT_EQ(framed.status, 0) << framed.out;
  EXPECT_THAT(framed.out, HasSubstr("pc: 0x"));
}

// Runs korvane with a pipe as its standard input and `feed` writing into it; sends SIGINT
// after `delay` and returns how long the program took to end after it, and its exit status.
struct Interrupted {
  double seconds_after_signal = 0;
  int status = -1;
  long max_rss_kb = 0;
};

Interrupted interrupt_after(const std::filesystem::path& rom, const std::string& save,
                            const std::string& first_line, bool repeat_r,
                            std::chrono::milliseconds delay, bool block_stdout) {
  int input[2];
  int output[2];
  if (::pipe(input) != 0 || ::pipe(output) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(input[0], 0);
    ::dup2(output[1], 1);
    ::close(input[1]);
    ::close(output[0]);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::execl(KORVANE_BINARY, KORVANE_BINARY, "--headless", "--debug", "-s", save.c_str(),
            rom.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  // Writing on after the program has ended must fail, not end the test with SIGPIPE.
  const auto previous_sigpipe = ::signal(SIGPIPE, SIG_IGN);
  // The writer feeds the lines; a reader empties standard output unless it is to stay full.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    std::string lines = first_line;
    if (::write(input[1], lines.data(), lines.size()) < 0) return;
    std::string chunk;
    for (int i = 0; i < 2048; ++i) chunk += "r\n";
    while (repeat_r && !done.load()) {
      if (::write(input[1], chunk.data(), chunk.size()) < 0) break;
    }
  });
  std::thread reader([&] {
    char buffer[65536];
    while (!block_stdout && ::read(output[0], buffer, sizeof buffer) > 0) {
    }
  });
  std::this_thread::sleep_for(delay);
  Interrupted result;
  {
    std::ifstream status_file("/proc/" + std::to_string(child) + "/status");
    for (std::string line; std::getline(status_file, line);) {
      if (line.rfind("VmHWM:", 0) == 0) result.max_rss_kb = std::stol(line.substr(6));
    }
  }
  const auto signalled = std::chrono::steady_clock::now();
  ::kill(child, SIGINT);
  int status = 0;
  // Polls, so that a program that does not end fails the test instead of hanging it.
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() - signalled > std::chrono::seconds(10)) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.seconds_after_signal =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  result.status = status;
  // The program has ended, so the writer's next write fails and the reader meets the end of
  // the output: both threads end, and only then are their descriptors closed.
  done = true;
  writer.join();
  reader.join();
  ::close(input[1]);
  ::close(output[0]);
  ::signal(SIGPIPE, previous_sigpipe);
  return result;
}

TEST(ScriptedDebugging, StreamingLinesLongStepsAndBlockedOutputNeverDeafenCtrlC) {
  const TempDir dir;
  const Cartridge cart = write_cartridge(dir, kCountedProgram);
  const std::string save = (dir / "save.srm").string();
  struct Case {
    const char* name;
    const char* first_line;
    bool repeat_r;
    bool block_stdout;
  };
  const Case cases[] = {
      {"(echo c; yes r)", "c\n", true, false},
      {"s 4294967295", "s 4294967295\n", false, false},
      {"s 4294967295 into a full pipe", "s 4294967295\n", false, true},
      {"yes r into a full pipe", "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Interrupted run = interrupt_after(cart.rom, save, c.first_line, c.repeat_r,
                                            std::chrono::milliseconds(1500), c.block_stdout);
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_LT(run.seconds_after_signal, 0.5);
    EXPECT_GT(run.max_rss_kb, 0);
#if !defined(__SANITIZE_ADDRESS__)
    // The console channel is bounded. (AddressSanitizer's own memory would hide it.)
    EXPECT_LT(run.max_rss_kb, 100 * 1024);
#endif
  }
}

}  // namespace
}  // namespace korvane

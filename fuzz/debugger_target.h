// Fuzz target for the debugger. The input's first byte picks one of six small cartridges
// (each loops a while over work RAM, SRAM and the game pad, then meets an undecodable
// address or encoding); the rest is a console session, one line per '\n'. The emulator
// starts in the debugger; each line goes into the command channel and is executed by
// `run_debugger_commands` while the machine is stopped, or waits in the channel while it
// runs, paced by a scripted clock, until a breakpoint or watchpoint stops it again.
//
// Properties: nothing crashes; a fatal address or encoding met by a debugger command is
// printed and the debugger goes on (only the running machine may end the session with a
// FatalError, which must carry a defined message); every call that leaves the debugger
// stopped ends with the prompt at the cursor; all output is well-formed UTF-8; and at the
// end the emulator still executes commands.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "command.h"
#include "emulator.h"
#include "harness.h"
#include "korvane/assembler.h"
#include "korvane/fatal_error.h"
#include "machine_target.h"

namespace korvane::fuzz {

namespace debugger_detail {

// Long steps and disassemblies are cut to this count, so that every session ends quickly.
constexpr std::uint32_t kMaxCount = 256;
// Emulated time that passes in each iteration of the run loop while the machine runs.
constexpr std::uint64_t kIterationNs = 250'000;

// Loops `iterations` times, then does what `ending` says.
inline std::vector<std::uint8_t> cartridge(unsigned iterations, std::string_view ending) {
  const std::string source = fmt::format(R"(
.org 0x07000000
start:
  movhi 0x500, r0, r1
  movhi 0x600, r0, r2
  movhi 0x200, r0, r5
  mov 0, r3
  movea {}, r0, r7
loop:
  add 1, r3
  st.w r3, 0[r1]
  st.b r3, 0[r2]
  ld.w 0[r1], r4
  ld.b 16[r5], r6
  cmp r7, r3
  bnz loop
{}
.vector 0xFFFFFFF0, start
)",
                                         iterations, ending);
  return assemble_cartridge(source, {.size = 1024});
}

inline const std::vector<std::uint8_t>& cartridge_for(std::uint8_t choice) {
  static const std::array<std::vector<std::uint8_t>, 6> kCartridges = [] {
    constexpr std::string_view kEndings[] = {
        "  movhi 0x300, r0, r8\n  ld.w 0[r8], r9\n",  // the unmapped region
        "  movea 0x20, r5, r8\n  ld.w 0[r8], r9\n",   // a word over an 8-bit register
        "  .halfword 0x6000\n",                       // an encoding that is not an opcode
    };
    std::array<std::vector<std::uint8_t>, 6> built;
    for (std::size_t k = 0; k < built.size(); ++k) {
      built[k] = cartridge(k < 3 ? 16 : 4096, kEndings[k % 3]);
    }
    return built;
  }();
  return kCartridges[choice % kCartridges.size()];
}

// A window that stays open for as many loop tests as it is told, and never has a key down.
class ScriptedWindow final : public Window {
 public:
  bool is_open() const override {
    if (open_tests_ == 0) {
      return false;
    }
    --open_tests_;
    return true;
  }
  void show_image(std::span<const std::uint32_t> pixels) override {
    require(pixels.size() == kEyeImageSize, "an image of the wrong size reached the window");
  }
  void refresh() override {}
  bool key_down(Key) const override { return false; }
  bool key_newly_pressed(Key) const override { return false; }

  void stay_open_for(int tests) { open_tests_ = tests; }

 private:
  mutable int open_tests_ = 0;
};

// The clock moves only when the session says so.
class ScriptedTime final : public TimeSource {
 public:
  explicit ScriptedTime(const std::uint64_t& now) : now_(now) {}
  std::uint64_t time_ns() override { return now_; }

 private:
  const std::uint64_t& now_;
};

class DroppedAudio final : public SinkRef<AudioFrameRun> {
 public:
  void append(const AudioFrameRun&) override {}
};

// The line as typed, unless it asks for more steps or entries than a session allows.
inline std::string bounded(std::string line) {
  const ParseResult parsed = parse_command(line);
  if (const auto* command = std::get_if<Command>(&parsed)) {
    if (const auto* step = std::get_if<Step>(command); step && step->count > kMaxCount) {
      return "s " + std::to_string(step->count % (kMaxCount + 1));
    }
    if (const auto* dis = std::get_if<Disassemble>(command); dis && dis->count > kMaxCount) {
      return "d " + std::to_string(dis->count % (kMaxCount + 1));
    }
    // The tools that read or write files do so on /dev/null, never on a path of the input.
    if (std::holds_alternative<LoadSymbols>(*command)) return "symbols /dev/null";
    if (const auto* trace = std::get_if<Trace>(command); trace && !trace->path.empty()) {
      return "trace /dev/null " +
             std::to_string(trace->count.value_or(kMaxCount) % (kMaxCount + 1));
    }
    if (std::holds_alternative<Chars>(*command)) return "chars /dev/null";
    if (const auto* map = std::get_if<BgMap>(command)) {
      return "bgmap " + std::to_string(map->number) + " /dev/null";
    }
    if (const auto* world = std::get_if<World>(command)) {
      return "world " + std::to_string(world->number) + " /dev/null";
    }
    if (std::holds_alternative<Objects>(*command)) return "objects /dev/null";
    if (std::holds_alternative<Frame>(*command)) return "frame /dev/null";
  }
  return line;
}

class Session {
 public:
  explicit Session(std::uint8_t cartridge_choice) : sender_(nullptr) {
    auto [sender, receiver] = make_command_channel();
    sender_ = std::move(sender);
    auto window = std::make_unique<ScriptedWindow>();
    window_ = window.get();
    const std::vector<std::uint8_t>& rom = cartridge_for(cartridge_choice);
    EmulatorOptions options;
    options.headless = true;
    options.start_in_debugger = true;
    emulator_ = std::make_unique<Emulator>(
        std::move(window), std::make_unique<VirtualBoy>(Rom::from_bytes(rom), Sram()),
        std::make_unique<DroppedAudio>(), std::make_unique<ScriptedTime>(now_ns_),
        std::move(receiver), std::thread(), out_, std::move(options));
    check_prompt("entering the debugger");
    take_output();
  }

  // One typed line; returns false once the session is over (exit, or a fatal error while
  // the machine ran).
  bool type(std::string line) {
    line = bounded(std::move(line));
    const ParseResult parsed = parse_command(line);
    send(line);
    if (emulator_->mode() != Mode::Debugging) {
      return run_one_iteration();
    }
    std::string output;
    const bool going_on = execute_waiting_lines(output);
    // A dump that starts at an address nothing decodes says so.
    const auto* command = std::get_if<Command>(&parsed);
    const auto* dump = command ? std::get_if<ShowMem>(command) : nullptr;
    if (dump && dump->address && machine_detail::is_undecodable(*dump->address & 0x07FFFFFF)) {
      const std::string report =
          fmt::format("Unrecognized addr: 0x{:08x}\n", *dump->address & 0x07FFFFFF);
      require(output.find(report) != std::string::npos,
              "a dump of an undecodable address did not report it: " + line);
    }
    return going_on;
  }

  // The emulator still takes commands: a goto and a register report, in either mode.
  void probe() {
    std::string output;
    // Lines typed while the machine ran are still waiting; an exit among them ends the
    // session like any other.
    if (!execute_waiting_lines(output)) {
      return;
    }
    send("g 5");
    send("r");
    const Mode mode_before = emulator_->mode();
    execute_waiting_lines(output);
    const std::string report = fmt::format("pc: 0x{:08x}\n", emulator_->virtual_boy().cpu.pc());
    require(emulator_->cursor() == 5, "the debugger stopped taking commands");
    require(output.find(report) != std::string::npos,
            "the debugger stopped taking commands: no register report");
    require(emulator_->mode() == mode_before, "a goto or register report changed the mode");
  }

 private:
  // Returns false when the user asked to exit; `output` receives what was printed.
  bool execute_waiting_lines(std::string& output) {
    bool exit = false;
    try {
      exit = emulator_->run_debugger_commands(video_, audio_);
    } catch (const FatalError& error) {
      throw PropertyViolation(std::string("a debugger command ended with a fatal error: ") +
                              error.what());
    }
    // Every line executed while the debugger has control ends with the prompt.
    if (!exit && waiting_lines_ > 0) {
      check_prompt("a debugger command");
    }
    waiting_lines_ = 0;
    output = take_output();
    return !exit;
  }

  // One iteration of the run loop with the machine running; it may stop at a breakpoint or
  // watchpoint and execute the waiting lines in the next iteration.
  bool run_one_iteration() {
    now_ns_ += kIterationNs;
    // One loop test passes, so the loop runs one iteration: a debugging iteration would
    // sleep, and the waiting lines are executed by the next typed line anyway.
    window_->stay_open_for(1);
    try {
      emulator_->run();
    } catch (const FatalError& error) {
      machine_detail::check_fatal_message(error.what());
      return false;
    }
    check_prompt("a stop at a breakpoint or watchpoint");
    take_output();
    return true;
  }

  void send(std::string line) {
    sender_.send(std::move(line));
    ++waiting_lines_;
  }

  void check_prompt(const char* after) {
    if (emulator_->mode() != Mode::Debugging) {
      return;
    }
    const std::string prompt = fmt::format("(mirel 0x{:08x}) > ", emulator_->cursor());
    require(out_.str().ends_with(prompt), std::string("no prompt at the cursor after ") + after);
  }

  std::string take_output() {
    std::string output = out_.str();
    require(is_utf8_text(output), "debugger output that is not well-formed UTF-8");
    out_.str("");
    return output;
  }

  std::uint64_t now_ns_ = 1'000'000'000;
  std::ostringstream out_;
  CommandSender sender_;
  int waiting_lines_ = 0;
  ScriptedWindow* window_ = nullptr;
  std::unique_ptr<Emulator> emulator_;
  NullSink<VideoFrame> video_;
  NullSink<AudioFrame> audio_;
};

}  // namespace debugger_detail

inline void debugger_target(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return;
  }
  debugger_detail::Session session(data[0]);
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  bool going_on = true;
  for (std::size_t start = 0; going_on && start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    going_on = session.type(std::string(text.substr(start, end - start)));
    start = end + 1;
  }
  if (going_on) {
    session.probe();
  }
}

}  // namespace korvane::fuzz

// The console debugger's half of the Emulator: the command loop and every command.

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <chrono>
#include <ostream>
#include <type_traits>

#include "condition.h"
#include "emulator.h"
#include "korvane/fatal_error.h"
#include "korvane/instruction.h"

namespace korvane {

namespace {

// Merges several lambdas into one callable for std::visit. A handler naming the exact command type
// wins over the generic const auto& one, which therefore takes only what is left.
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
// Spelled out because clang before 17 does not deduce an aggregate's template arguments.
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace

// Returns true only when the run should end: on an Exit command, or in a headless run that is
// still debugging with its console input exhausted. False covers everything else, including an
// unfinished step and a switch to Running.
bool Emulator::run_debugger_commands(Sink<VideoFrame>& video_sink, Sink<AudioFrame>& audio_sink) {
  if (pending_steps_ > 0) {
    // A long step goes on first; the lines behind it wait until it is done.
    if (!continue_steps(video_sink, audio_sink)) {
      // Steps are left over or a stop was requested. The queued lines stay unread, so they act on
      // the machine as it stands after the whole step.
      return false;
    }
    if (mode_ == Mode::Debugging) {
      print_cursor();
    }
  }
  // Only the lines waiting now: lines that keep streaming in wait for the next iteration,
  // so the window and the machine are served in between.
  for (std::size_t waiting = stdin_receiver_.waiting(); waiting > 0; --waiting) {
    std::optional<std::string> line = stdin_receiver_.try_receive();
    if (!line) {
      break;
    }

    ParseResult parsed = parse_command(*line);
    std::optional<Command> command;
    if (Command* parsed_command = std::get_if<Command>(&parsed)) {
      // Repeat is swapped for the stored command before anything is saved, so last_command_ never
      // holds a Repeat and repeating can go on indefinitely.
      if (std::holds_alternative<Repeat>(*parsed_command)) {
        if (last_command_) {
          command = *last_command_;
        } else {
          out_ << "No last command\n";
        }
      } else {
        command = std::move(*parsed_command);
      }
    } else {
      out_ << std::get<ParseError>(parsed).message << '\n';
    }

    // Taken before execute, because a Continue changes mode_; the test after the command needs to
    // know that this very line started the machine.
    const Mode mode_before = mode_;
    if (command) {
      if (std::holds_alternative<Exit>(*command)) {
        out_.flush();
        return true;
      }
      execute(*command, video_sink, audio_sink);
      // Saved even when the command reported a problem such as an unknown label. A line that does
      // not parse leaves the earlier command in place for the next Repeat.
      last_command_ = std::move(command);
    }

    if (pending_steps_ > 0) {
      // The rest of the step runs in the next iterations; its prompt comes after it.
      return false;
    }
    if (mode_ == Mode::Debugging) {
      print_cursor();
    } else if (scripted_ && mode_before == Mode::Debugging) {
      // A script's continue takes effect before its next line: the lines behind it run
      // when the machine has stopped again.
      out_.flush();
      return false;
    }
  }
  // A headless run has no other way to end once its console input is used up.
  return options_.headless && mode_ == Mode::Debugging && stdin_receiver_.exhausted();
}

void Emulator::print_cursor() {
  out_ << fmt::format("(mirel 0x{:08x}) > ", cursor_);
  out_.flush();
}

// labels_ is keyed by name, so finding an address takes a scan of the whole map; several names may
// share one address and each gets its own line.
void Emulator::print_labels_at(std::uint32_t address) {
  for (const auto& [name, label_address] : labels_) {
    if (label_address == address) {
      out_ << '.' << name << ":\n";
    }
  }
}

// Prints the entry at cursor_ and returns the address after it without moving the cursor; the
// caller decides whether to advance. The star also marks mirror addresses, since it is looked up
// in run_breakpoints_ and not in breakpoints_.
std::uint32_t Emulator::disassemble_instruction() {
  const std::uint32_t address = cursor_;
  print_labels_at(address);
  std::string text = fmt::format("{}{}  ", run_breakpoints_.contains(address) ? "* " : "  ",
                                 address_text(address));
  Interconnect& interconnect = virtual_boy_->interconnect;
  // Stays in force when disassembly throws, so a listing still moves on by one halfword: a failure
  // at 0x07000000 returns 0x07000002.
  std::uint32_t next = address + 2;
  try {
    next = disassemble(
        address, [&](std::uint32_t at) { return interconnect.read_halfword(at); }, text);
  } catch (const FatalError& error) {
    // The entry ends here; the debugger goes on.
    out_ << text << error.what() << '\n';
    return next;
  }
  name_branch_target(text, symbols_);
  out_ << text;
  return next;
}

std::string Emulator::address_text(std::uint32_t address) const {
  if (const auto name = symbols_.describe(address)) {
    return fmt::format("0x{:08x} <{}>", address, *name);
  }
  return fmt::format("0x{:08x}", address);
}

// Without a label the offset is itself the address; with one it is added, so a label at 0x07000100
// and offset 0x10 give 0x07000110. The sum wraps at 32 bits. An unknown label is reported here, so
// callers just give up on an empty result.
std::optional<std::uint32_t> Emulator::resolve(const std::string& label, std::uint32_t offset) {
  if (label.empty()) {
    return offset;
  }
  const auto found = labels_.find(label);
  if (found == labels_.end()) {
    out_ << "Label ." << label << " does not exist\n";
    return std::nullopt;
  }
  return found->second + offset;
}

// Runs one command. Exit and Repeat have empty handlers because run_debugger_commands deals with
// both beforehand, and types without a handler of their own go to execute_tool.
void Emulator::execute(const Command& command, Sink<VideoFrame>& video_sink,
                       Sink<AudioFrame>& audio_sink) {
  V810& cpu = virtual_boy_->cpu;
  std::visit(
      Overloaded{
          [&](const ShowCpuCache&) { show_cpu_cache(); },
          [&](const ShowRegs&) { show_registers(); },
          [&](const Step& step) { step_instructions(step.count, video_sink, audio_sink); },
          [&](const Continue&) {
            mode_ = Mode::Running;
            // Moves the clock's origin so that run() computes a target equal to emulated_cycles_
            // at this moment. Otherwise the time spent in the debugger would count as cycles to
            // catch up on.
            start_time_ns_ = time_source_->time_ns() - emulated_cycles_ * kCycleTimeNs;
          },
          [&](const Goto& go) {
            if (const auto address = resolve(go.label, go.address)) cursor_ = *address;
          },
          [&](const ShowMem& show) {
            // Without a label the address may be absent, which show_memory takes as the cursor;
            // with a label an absent offset counts as 0.
            if (show.label.empty()) {
              show_memory(show.address);
            } else if (const auto address = resolve(show.label, show.address.value_or(0))) {
              show_memory(*address);
            }
          },
          [&](const Disassemble& disassemble) {
            for (std::uint32_t i = 0; i < disassemble.count; ++i) {
              cursor_ = disassemble_instruction();
            }
          },
          [&](const Label&) {
            for (const auto& [name, address] : labels_) {
              out_ << fmt::format(".{}: 0x{:08x}\n", name, address);
            }
          },
          [&](const AddLabel& add) {
            if (const auto address = resolve(add.label, add.address)) {
              labels_[add.name] = *address;
            }
          },
          [&](const RemoveLabel& remove) {
            if (labels_.erase(remove.name) == 0) {
              out_ << "Label ." << remove.name << " does not exist\n";
            }
          },
          [&](const Breakpoint&) {
            for (const std::uint32_t address : breakpoints_) {
              const auto condition = breakpoint_conditions_.find(address);
              out_ << fmt::format("* {}{}\n", address_text(address),
                                  condition == breakpoint_conditions_.end()
                                      ? std::string()
                                      : " if " + condition->second.text);
            }
          },
          [&](const AddBreakpoint& add) {
            const auto address = resolve(add.label, add.address);
            if (!address) return;
            breakpoints_.insert(*address);
            // Only breakpoints set through a label with address bits 24 to 26 all set qualify:
            // 0x07000010 does, 0x05000010 does not. update_run_breakpoints adds the ROM mirrors of
            // these, so the machine also stops when it runs the same code at a mirror address.
            if (!add.label.empty() && (*address & 0x07000000) == 0x07000000) {
              label_breakpoints_.insert(*address);
            }
            // Rebuilds the set the machine tests from breakpoints_ and label_breakpoints_, so it
            // has to follow the changes to both.
            update_run_breakpoints();
            if (add.condition) {
              breakpoint_conditions_[*address] = *add.condition;
            } else {
              // Setting a breakpoint again without a condition makes it unconditional; a leftover
              // condition would keep filtering its stops.
              breakpoint_conditions_.erase(*address);
            }
          },
          [&](const RemoveBreakpoint& remove) {
            const auto address = resolve(remove.label, remove.address);
            if (!address) return;
            breakpoint_conditions_.erase(*address);
            label_breakpoints_.erase(*address);
            // Only addresses that were set themselves are found here; a derived mirror address is
            // reported as not existing. The result is kept so that the rebuild happens before the
            // message.
            const bool removed = breakpoints_.erase(*address) != 0;
            update_run_breakpoints();
            if (!removed) {
              out_ << fmt::format("Breakpoint at 0x{:08x} does not exist\n", *address);
            }
          },
          [&](const Watchpoint&) {
            for (const WatchRange& range : cpu.watchpoints()) {
              std::string text = "* " + address_text(range.first);
              if (range.last != range.first) text += "-" + address_text(range.last);
              if (range.kind == WatchKind::Read) text += " read";
              if (range.kind == WatchKind::Write) text += " write";
              out_ << text << '\n';
            }
          },
          [&](const AddWatchpoint& add) {
            const auto first = resolve(add.label, add.address);
            if (!first) return;
            const auto last = add.end ? resolve(add.end->label, add.end->address) : first;
            if (!last) return;
            // Equal ends are a valid range of one address, which is also what a command without an
            // end gives; only a last address below the first is refused.
            if (*last < *first) {
              out_ << fmt::format("Watchpoint range 0x{:08x}-0x{:08x} is empty\n", *first, *last);
              return;
            }
            cpu.watchpoints().add({*first, *last, static_cast<WatchKind>(add.kind)});
          },
          [&](const RemoveWatchpoint& remove) {
            const auto first = resolve(remove.label, remove.address);
            if (!first) return;
            const auto last = remove.end ? resolve(remove.end->label, remove.end->address) : first;
            if (!last) return;
            if (cpu.watchpoints().erase(*first, *last) == 0) {
              if (*last == *first) {
                out_ << fmt::format("Watchpoint at 0x{:08x} does not exist\n", *first);
              } else {
                out_ << fmt::format("Watchpoint at 0x{:08x}-0x{:08x} does not exist\n", *first,
                                    *last);
              }
            }
          },
          [&](const Exit&) {},
          [&](const Repeat&) {},
          [&](const auto&) { execute_tool(command); },
      },
      command);
}

void Emulator::step_instructions(std::uint32_t count, Sink<VideoFrame>& video_sink,
                                 Sink<AudioFrame>& audio_sink) {
  pending_steps_ = count;
  // The result can be dropped because pending_steps_ holds what is left; run_debugger_commands
  // checks it right after the command and resumes in the next iteration.
  continue_steps(video_sink, audio_sink);
}

// Runs part of a pending step and returns true once nothing is left, also when an error cut it
// short. With ordinary instructions a count of 50,000 takes three calls of 20,000, 20,000 and
// 10,000, and the first two return false.
bool Emulator::continue_steps(Sink<VideoFrame>& video_sink, Sink<AudioFrame>& audio_sink) {
  // A slice short enough that the loop sees a closed window or a stop request in time.
  constexpr std::uint64_t kSlice = 20'000;
  const auto serve_by = std::chrono::steady_clock::now() + kLongInstructionServicePeriod;
  for (std::uint64_t done = 0; pending_steps_ > 0 && done < kSlice; ++done) {
    // The flag is read on every 1,024th pass, starting with the first, and before the count goes
    // down, so a stop here loses no step.
    if (options_.stop_requested != nullptr && (done & 1023) == 0 &&
        options_.stop_requested->load()) {
      return false;
    }
    --pending_steps_;
    try {
      step_machine(video_sink, audio_sink);
    } catch (const FatalError& error) {
      // The instruction could not complete; report it and keep the debugger usable.
      out_ << error.what() << '\n';
      // The rest of the step is dropped, as going on would most likely meet the same error; the
      // cursor shows where the CPU stands now.
      cursor_ = virtual_boy_->cpu.pc();
      pending_steps_ = 0;
      return true;
    }
    // A long bit-string instruction takes several steps and counts as one instruction,
    // shown once it is done; the loop gets control back every few milliseconds meanwhile.
    if (virtual_boy_->cpu.instruction_unfinished()) {
      // Gives back the step taken above, so only the last slice of a long instruction uses it up:
      // a count of 1 goes to 0 and back to 1 until the instruction is done.
      ++pending_steps_;
      if (stop_requested() || std::chrono::steady_clock::now() >= serve_by) return false;
      continue;
    }
    cursor_ = virtual_boy_->cpu.pc();
    disassemble_instruction();
  }
  return pending_steps_ == 0;
}

// Dumps 256 bytes and leaves the cursor behind them, so a call without an address continues where
// the last one ended. After a failed read the cursor stays on the byte that failed, because it
// advances only after a successful read.
void Emulator::show_memory(std::optional<std::uint32_t> address) {
  if (address) {
    cursor_ = *address;
  }
  print_labels_at(cursor_);
  Interconnect& interconnect = virtual_boy_->interconnect;
  for (int line = 0; line < 16; ++line) {
    std::string text = fmt::format("0x{:08x}  ", cursor_);
    for (int column = 0; column < 16; ++column) {
      std::uint8_t value = 0;
      try {
        value = interconnect.read_byte(cursor_);
      } catch (const FatalError& error) {
        // The dump stops at an address nothing answers; the debugger goes on.
        if (column > 0) {
          out_ << text << '\n';
        }
        out_ << error.what() << '\n';
        return;
      }
      ++cursor_;
      if (column > 0) {
        text += ' ';
      }
      text += fmt::format("{:02x}", value);
    }
    out_ << text << '\n';
  }
}

void Emulator::show_registers() {
  const V810& cpu = virtual_boy_->cpu;
  std::string text = fmt::format("pc: 0x{:08x}\ngpr:\n", cpu.pc());
  for (unsigned i = 0; i < 32; ++i) {
    text += fmt::format(" r{}: 0x{:08x}\n", i, cpu.reg(i));
  }
  text += fmt::format("psw: 0x{:08x}\neipc: 0x{:08x}\neipsw: 0x{:08x}\necr: 0x{:08x}\n", cpu.psw(),
                      cpu.eipc(), cpu.eipsw(), std::uint32_t{cpu.ecr()});
  out_ << text;
}

void Emulator::show_cpu_cache() {
  const V810& cpu = virtual_boy_->cpu;
  const std::uint64_t hits = cpu.cache_hits();
  const std::uint64_t misses = cpu.cache_misses();
  // With no accesses counted this is 0.0 / 0.0, a NaN, which the rate != rate test below catches
  // since only NaN differs from itself. Three hits and one miss print as 75.0.
  const double rate = static_cast<double>(hits) / static_cast<double>(hits + misses) * 100.0;
  std::string text = fmt::format(
      "CPU Instruction Cached enable: {}\nCache Hits: {}, Cache Misses: {} ({}% hit rate)\n",
      cpu.cache_enable(), hits, misses,
      rate != rate ? std::string("NaN") : fmt::format("{:.1f}", rate));
  const auto& entries = cpu.cache_entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    text += fmt::format("Entry {:>3}: {}\n", i, entries[i].to_string());
  }
  out_ << text;
}

}  // namespace korvane

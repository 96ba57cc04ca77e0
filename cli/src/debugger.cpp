// The console debugger's half of the Emulator: the command loop and every command.

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <ostream>
#include <type_traits>

#include "emulator.h"
#include "korvane/fatal_error.h"
#include "korvane/instruction.h"

namespace korvane {

namespace {

template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
// Spelled out because clang before 17 does not deduce an aggregate's template arguments.
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace

bool Emulator::run_debugger_commands(Sink<VideoFrame>& video_sink, Sink<AudioFrame>& audio_sink) {
  while (true) {
    std::optional<std::string> line = stdin_receiver_.try_receive();
    if (!line) {
      // A headless run has no other way to end once its console input is used up.
      return options_.headless && mode_ == Mode::Debugging && stdin_receiver_.exhausted();
    }

    ParseResult parsed = parse_command(*line);
    std::optional<Command> command;
    if (Command* parsed_command = std::get_if<Command>(&parsed)) {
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

    if (command) {
      if (std::holds_alternative<Exit>(*command)) {
        out_.flush();
        return true;
      }
      execute(*command, video_sink, audio_sink);
      last_command_ = std::move(command);
    }

    if (mode_ == Mode::Debugging) {
      print_cursor();
    }
  }
}

void Emulator::print_cursor() {
  out_ << fmt::format("(mirel 0x{:08x}) > ", cursor_);
  out_.flush();
}

void Emulator::print_labels_at(std::uint32_t address) {
  for (const auto& [name, label_address] : labels_) {
    if (label_address == address) {
      out_ << '.' << name << ":\n";
    }
  }
}

std::uint32_t Emulator::disassemble_instruction() {
  const std::uint32_t address = cursor_;
  print_labels_at(address);
  std::string text =
      fmt::format("{}0x{:08x}  ", breakpoints_.contains(address) ? "* " : "  ", address);
  Interconnect& interconnect = virtual_boy_->interconnect;
  std::uint32_t next = address + 2;
  try {
    next = disassemble(
        address, [&](std::uint32_t at) { return interconnect.read_halfword(at); }, text);
  } catch (const FatalError& error) {
    // The entry ends here; the debugger goes on.
    out_ << text << error.what() << '\n';
    return next;
  }
  out_ << text;
  return next;
}

void Emulator::execute(const Command& command, Sink<VideoFrame>& video_sink,
                       Sink<AudioFrame>& audio_sink) {
  V810& cpu = virtual_boy_->cpu;
  std::visit(Overloaded{
                 [&](const ShowCpuCache&) { show_cpu_cache(); },
                 [&](const ShowRegs&) { show_registers(); },
                 [&](const Step& step) { step_instructions(step.count, video_sink, audio_sink); },
                 [&](const Continue&) {
                   mode_ = Mode::Running;
                   start_time_ns_ = time_source_->time_ns() - emulated_cycles_ * kCycleTimeNs;
                 },
                 [&](const Goto& go) { cursor_ = go.address; },
                 [&](const ShowMem& show) { show_memory(show.address); },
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
                 [&](const AddLabel& add) { labels_[add.name] = add.address; },
                 [&](const RemoveLabel& remove) {
                   if (labels_.erase(remove.name) == 0) {
                     out_ << "Label ." << remove.name << " does not exist\n";
                   }
                 },
                 [&](const Breakpoint&) {
                   for (const std::uint32_t address : breakpoints_) {
                     out_ << fmt::format("* 0x{:08x}\n", address);
                   }
                 },
                 [&](const AddBreakpoint& add) { breakpoints_.insert(add.address); },
                 [&](const RemoveBreakpoint& remove) {
                   if (breakpoints_.erase(remove.address) == 0) {
                     out_ << fmt::format("Breakpoint at 0x{:08x} does not exist\n", remove.address);
                   }
                 },
                 [&](const Watchpoint&) {
                   for (const std::uint32_t address : cpu.watchpoints()) {
                     out_ << fmt::format("* 0x{:08x}\n", address);
                   }
                 },
                 [&](const AddWatchpoint& add) { cpu.watchpoints().insert(add.address); },
                 [&](const RemoveWatchpoint& remove) {
                   if (cpu.watchpoints().erase(remove.address) == 0) {
                     out_ << fmt::format("Watchpoint at 0x{:08x} does not exist\n", remove.address);
                   }
                 },
                 [&](const Exit&) {},
                 [&](const Repeat&) {},
             },
             command);
}

void Emulator::step_instructions(std::uint32_t count, Sink<VideoFrame>& video_sink,
                                 Sink<AudioFrame>& audio_sink) {
  for (std::uint32_t i = 0; i < count; ++i) {
    try {
      // A long bit-string instruction takes several steps, the stop request looked at
      // between them; it counts as one instruction.
      do {
        emulated_cycles_ += virtual_boy_->step(video_sink, audio_sink).cycles;
      } while (virtual_boy_->cpu.instruction_unfinished() && !stop_requested());
      if (virtual_boy_->cpu.instruction_unfinished()) return;
    } catch (const FatalError& error) {
      // The instruction could not complete; report it and keep the debugger usable.
      out_ << error.what() << '\n';
      cursor_ = virtual_boy_->cpu.pc();
      return;
    }
    cursor_ = virtual_boy_->cpu.pc();
    disassemble_instruction();
  }
}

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

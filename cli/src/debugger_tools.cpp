// The debugger's developer tools: help, symbols, the trace and the VRAM pictures.

#include <fmt/format.h>

#include <iostream>
#include <ostream>
#include <stdexcept>

#include "emulator.h"
#include "output_files.h"
#include "trace.h"
#include "vram_pictures.h"

namespace korvane {

namespace {

// One line per command: its forms and what it does.
constexpr const char* kHelp[][2] = {
    {"show_cpu_cache, scc", "show the instruction-cache model: enable flag, hits, misses, entries"},
    {"showregs, r", "show pc, r0-r31, psw, eipc, eipsw and ecr"},
    {"step [N], s [N]", "execute N instructions (default 1), showing each next instruction"},
    {"continue, c", "leave the debugger and run on"},
    {"goto ADDR, g ADDR", "move the cursor to ADDR"},
    {"showmem [ADDR], m [ADDR]", "dump 256 bytes from ADDR (default: the cursor)"},
    {"disassemble [N], d [N]", "disassemble N instructions from the cursor (default 4)"},
    {"label, l", "list the labels"},
    {"addlabel NAME ADDR, al NAME ADDR", "name an address"},
    {"removelabel NAME, rl NAME", "remove a label"},
    {"breakpoint, b", "list the breakpoints"},
    {"addbreakpoint ADDR [if EXPR], ab ...", "stop when the pc reaches ADDR (and EXPR holds)"},
    {"removebreakpoint ADDR, rb ADDR", "remove a breakpoint"},
    {"watchpoint, w", "list the watchpoints"},
    {"addwatchpoint ADDR[-END] [read|write|access], aw ...",
     "stop after an instruction that accesses ADDR (to END)"},
    {"removewatchpoint ADDR[-END], rw ...", "remove a watchpoint"},
    {"exit, quit, e, x, q", "end the program (the SRAM is saved)"},
    {"help, h", "show this list"},
    {"symbols FILE", "load the function and object symbols of an ELF file as labels"},
    {"trace FILE [N]", "write each executed instruction to FILE (the next N); trace: stop"},
    {"chars FILE [gplt0-3|jplt0-3]", "write the 2,048 characters as a PNG"},
    {"bgmap N FILE", "write background map N (0-15) as a 512 x 512 PNG"},
    {"world N FILE", "write world N (0-31) as drawn, both eyes, its bounds in red, as a PNG"},
    {"objects FILE", "write the 1,024 objects with their numbers as a PNG"},
    {"frame FILE", "write the four frame buffers (pair 0 above pair 1) as a PNG"},
    {"worlds", "show the world table, one line per world"},
};

}  // namespace

void Emulator::print_help() {
  std::string text;
  for (const auto& [forms, meaning] : kHelp) {
    text += fmt::format("{:<54} {}\n", forms, meaning);
  }
  text +=
      "ADDR is hexadecimal or a label (NAME or NAME+OFFSET); N is decimal. EXPR compares\n"
      "r0-r31, pc, psw, eipc, eipsw, fepc, fepsw, ecr, [ADDR].b/.h/.w and numbers (decimal,\n"
      "or 0x/$ hexadecimal) with == != < <= > >=, joined by && and ||. An empty line repeats\n"
      "the last command.\n";
  out_ << text;
}

void Emulator::start_trace(const std::filesystem::path& path, std::optional<std::uint64_t> count,
                           bool from_command_line) {
  stop_trace();
  try {
    trace_ = std::make_unique<TraceWriter>(path, options_.trace_limit, count);
    trace_from_command_line_ = from_command_line;
  } catch (const std::runtime_error& error) {
    const std::string message =
        fmt::format("cannot write trace {}: {}", path.string(), error.what());
    if (from_command_line) {
      std::cerr << "korvane: " << message << '\n';
    } else {
      out_ << "Cannot write trace " << path.string() << ": " << error.what() << '\n';
    }
  }
}

void Emulator::stop_trace() {
  if (!trace_) {
    return;
  }
  std::unique_ptr<TraceWriter> trace = std::move(trace_);
  std::string report;
  if (trace->state() == TraceWriter::State::Failed) {
    // The half-written file is dropped with the writer.
    report = fmt::format("trace {}: {}; tracing stopped", trace->path().string(), trace->error());
  } else {
    try {
      trace->finish();
      if (!trace_from_command_line_) {
        report = fmt::format("trace {}: {} instructions", trace->path().string(), trace->lines());
      }
    } catch (const std::runtime_error& error) {
      report = fmt::format("trace {}: {}; tracing stopped", trace->path().string(), error.what());
    }
  }
  if (report.empty()) {
    return;
  }
  if (trace_from_command_line_) {
    std::cerr << "korvane: " << report << '\n';
  } else {
    report[0] = 'T';
    out_ << report << '\n';
  }
}

void Emulator::print_worlds() {
  const Vip& vip = virtual_boy_->interconnect.vip();
  std::string text;
  for (unsigned world = 32; world-- > 0;) {
    text += describe_world(vip, world) + '\n';
    if (WorldAttributes::read(vip, world).end) {
      break;
    }
  }
  out_ << text;
}

void Emulator::execute_tool(const Command& command) {
  const Vip& vip = virtual_boy_->interconnect.vip();
  const auto save = [&](const Picture& picture, const std::string& path) {
    try {
      write_png(path, picture.width, picture.height, 3, picture.rgb);
    } catch (const std::exception& error) {
      out_ << error.what() << '\n';
    }
  };
  if (std::holds_alternative<Help>(command)) {
    print_help();
  } else if (const auto* load = std::get_if<LoadSymbols>(&command)) {
    try {
      const std::size_t count = load_symbols(load->path);
      out_ << fmt::format("Loaded {} symbols from {}\n", count, load->path);
    } catch (const SymbolFileError& error) {
      std::string message = error.what();
      message[0] = 'C';
      out_ << message << '\n';
    }
  } else if (const auto* trace = std::get_if<Trace>(&command)) {
    if (trace->path.empty()) {
      if (!trace_) out_ << "No trace is being written\n";
      stop_trace();
    } else {
      start_trace(trace->path, trace->count, false);
    }
  } else if (const auto* chars = std::get_if<Chars>(&command)) {
    save(character_picture(vip, chars->palette), chars->path);
  } else if (const auto* map = std::get_if<BgMap>(&command)) {
    save(background_map_picture(vip, map->number), map->path);
  } else if (const auto* world = std::get_if<World>(&command)) {
    save(world_picture(vip, world->number), world->path);
    out_ << describe_world(vip, world->number) << '\n';
  } else if (const auto* objects = std::get_if<Objects>(&command)) {
    save(objects_picture(vip), objects->path);
  } else if (const auto* frame = std::get_if<Frame>(&command)) {
    save(frame_buffer_picture(vip), frame->path);
  } else if (std::holds_alternative<Worlds>(command)) {
    print_worlds();
  }
}

}  // namespace korvane

// The debugger's developer tools: help, symbols, the trace and the VRAM pictures.

#include <fmt/format.h>
#include <png.h>

#include <iostream>
#include <ostream>
#include <stdexcept>

#include "emulator.h"
#include "temp_output.h"
#include "trace.h"
#include "vram_pictures.h"

namespace korvane {

void Emulator::print_help() {
  out_ << help_text();
}

// A trace already running is finished first, even when the new path is then refused or cannot be
// opened; after such a failure no trace is active.
void Emulator::start_trace(const std::filesystem::path& path, std::optional<std::uint64_t> count,
                           bool from_command_line) {
  stop_trace();
  // Writing here would destroy a file the run was given as input, so the path is refused before
  // the writer is created.
  if (const auto input = input_named_by(path, options_.inputs)) {
    out_ << "Cannot write trace " << path.string() << ": it is the " << input->role << " file\n";
    return;
  }
  try {
    trace_ = std::make_unique<TraceWriter>(path, options_.trace_limit, count);
    // Set only once the writer exists; stop_trace reads it to choose between standard error and
    // the debugger's output for its report.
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
  // Taking the writer out empties trace_ at once, so step_machine no longer records, and the
  // writer is destroyed on each way out of this method.
  std::unique_ptr<TraceWriter> trace = std::move(trace_);
  std::string report;
  if (trace->state() == TraceWriter::State::Failed) {
    // The half-written file is dropped with the writer.
    report = fmt::format("trace {}: {}; tracing stopped", trace->path().string(), trace->error());
  } else {
    try {
      trace->finish();
      // A trace from the command line ends silently when it succeeds: its report stays empty and
      // the method returns below.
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
    // Each report begins with "trace", which follows a "korvane: " prefix on standard error but
    // opens the line here, hence the capital.
    report[0] = 'T';
    out_ << report << '\n';
  }
}

void Emulator::print_worlds() {
  const Vip& vip = virtual_boy_->interconnect.vip();
  std::string text;
  // Counts from 31 down to 0; comparing before the decrement takes effect keeps the unsigned
  // counter from wrapping inside the loop. The world with the end flag is still printed, then the
  // list stops.
  for (unsigned world = 32; world-- > 0;) {
    text += describe_world(vip, world) + '\n';
    if (WorldAttributes::read(vip, world).end) {
      break;
    }
  }
  out_ << text;
}

// Handles the commands that execute has no handler for; a type that matches no branch does
// nothing.
void Emulator::execute_tool(const Command& command) {
  const Vip& vip = virtual_boy_->interconnect.vip();
  // Encoded in memory, then written to a temporary file renamed into place.
  const auto save = [&](const Picture& picture, const std::string& path) {
    if (const auto input = input_named_by(path, options_.inputs)) {
      out_ << "Cannot write PNG " << path << ": it is the " << input->role << " file\n";
      return;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.width;
    image.height = picture.height;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only computes the encoded size; the second call fills a buffer of
    // that size. A row stride of 0 means the RGB rows are packed without gaps.
    if (png_image_write_to_memory(&image, nullptr, &size, 0, picture.rgb.data(), 0, nullptr) == 0) {
      out_ << "Cannot write PNG " << path << ": " << image.message << '\n';
      png_image_free(&image);
      return;
    }
    std::vector<std::uint8_t> bytes(size);
    if (png_image_write_to_memory(&image, bytes.data(), &size, 0, picture.rgb.data(), 0, nullptr) ==
        0) {
      out_ << "Cannot write PNG " << path << ": " << image.message << '\n';
      png_image_free(&image);
      return;
    }
    try {
      TempOutputFile file(path);
      // A failed write becomes an exception, so it skips commit and shares the report below with
      // the other file errors.
      if (!file.write(bytes.data(), size)) throw std::runtime_error(file.error());
      file.commit();
    } catch (const std::runtime_error& error) {
      out_ << "Cannot write PNG " << path << ": " << error.what() << '\n';
    }
  };
  if (std::holds_alternative<Help>(command)) {
    print_help();
  } else if (const auto* load = std::get_if<LoadSymbols>(&command)) {
    try {
      // Loaded symbols also become labels and replace those of the same name, so later commands
      // can refer to them.
      const std::size_t count = load_symbols(load->path);
      out_ << fmt::format("Loaded {} symbols from {}\n", count, load->path);
    } catch (const SymbolFileError& error) {
      std::string message = error.what();
      // The same message follows a "korvane: " prefix at start-up; here it opens the line. This
      // relies on it beginning with a lower-case c.
      message[0] = 'C';
      out_ << message << '\n';
    }
  } else if (const auto* trace = std::get_if<Trace>(&command)) {
    // An empty path is the request to stop; stop_trace does nothing when no trace is active.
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

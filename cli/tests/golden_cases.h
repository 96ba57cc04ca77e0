/*
 * Turns lines of a text file into Case records and back, runs the korvane binary as a child
 * process, and reduces PNG and WAV files to short text hashes. load_cases passes each case line to
 * parse_case, and format_case writes a Case in the same syntax, so results can be compared or
 * stored as text. cartridge_path gives the file to pass to run_korvane, which returns only once
 * the child has ended, so output files are hashed after that call. The hash functions answer
 * "missing" rather than throwing when an image or data chunk cannot be read.
 */
#pragma once

// The golden cases and what runs them: the data file, the headless program in a process of
// its own, and the hashes of its output files. Used by the golden test and by the tests that
// check that other ways of reaching the same frames give the same results.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../../core/tests/temp_dir.h"
#include "../../core/tests/vip_stereo_cartridge.h"
#include "../../core/tests/vsu_tone_cartridge.h"
#include "fmt/format.h"
#include "korvane/assembler.h"
#include "window_test_cartridge.h"

// Declared at global scope because inside the namespace it would name a different variable from
// the C library's.
extern char** environ;

namespace korvane::golden {

using testing::read_file;
using testing::TempDir;

inline const std::filesystem::path kGoldenFile =
    std::filesystem::path(KORVANE_SOURCE_DIR) / "cli/tests/golden/cartridges.txt";

// 64-bit FNV-1a: xor first, then multiply, with the product wrapping modulo 2^64. Changing the
// order or a constant changes every stored hash.
inline std::uint64_t fnv1a(const std::uint8_t* bytes, std::size_t size) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (std::size_t i = 0; i < size; ++i) {
    hash = (hash ^ bytes[i]) * 0x100000001b3u;
  }
  return hash;
}

// Zero-padded to 16 digits, so 255 becomes 00000000000000ff and equal hashes are equal strings.
inline std::string hex(std::uint64_t hash) {
  return fmt::format("{:016x}", hash);
}

// The pixels of a PNG file in the format it was written in, hashed; "missing" when there
// is no readable image.
inline std::string png_pixel_hash(const std::filesystem::path& path) {
  png_image image{};
  // libpng refuses the image unless the version is set before reading begins.
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    return "missing";
  }
  // image.format is left as the header set it, so no conversion takes place and the buffer size
  // follows from that format.
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return "missing";
  }
  return hex(fnv1a(pixels.data(), pixels.size()));
}

// Needs at + 3 to be inside the vector. The top byte is cast before its shift because a promoted
// int would shift into the sign bit.
inline std::uint32_t le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// The hash of the data chunk of a WAV file.
inline std::string wav_data_hash(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> wav = read_file(path);
  // Chunks start after the 12-byte RIFF header. The condition keeps the 8-byte chunk header in
  // range, so le32 reads valid bytes.
  for (std::size_t at = 12; at + 8 <= wav.size();) {
    const std::uint32_t size = le32(wav, at + 4);
    if (std::string(wav.begin() + static_cast<std::ptrdiff_t>(at),
                    wav.begin() + static_cast<std::ptrdiff_t>(at) + 4) == "data") {
      // A chunk that claims more bytes than the file holds counts as missing, not as a shorter
      // sound.
      if (at + 8 + size > wav.size()) break;
      return hex(fnv1a(wav.data() + at + 8, size));
    }
    // Chunks are padded to even length: a size of 16 at offset 12 leads to 36, a size of 5 to 12 +
    // 8 + 5 + 1 = 26.
    at += 8 + size + (size & 1);
  }
  return "missing";
}

// One line of the golden file. fatal_message has meaning only when fatal_frame is set.
struct Case {
  std::string name;
  std::vector<std::uint64_t> checkpoints;
  std::string input = "-";
  std::vector<std::string> eyes;
  std::vector<std::string> screen;
  std::string audio;
  std::string sram;
  std::optional<std::uint64_t> fatal_frame;
  std::string fatal_message;
};

// Empty text gives no parts and a trailing separator adds none, but "a,,b" keeps its empty middle
// part.
inline std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, separator);) parts.push_back(part);
  return parts;
}

// Fields after the name may come in any order, except that fatal must be last. Unknown keys are
// ignored, and a number that does not parse makes std::stoull throw.
inline Case parse_case(const std::string& line) {
  std::istringstream fields(line);
  Case c;
  fields >> c.name;
  for (std::string field; fields >> field;) {
    const std::size_t equals = field.find('=');
    const std::string key = field.substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : field.substr(equals + 1);
    if (key == "frames") {
      for (const std::string& frame : split(value, ','))
        c.checkpoints.push_back(std::stoull(frame));
    } else if (key == "input") {
      c.input = value;
    } else if (key == "eyes") {
      c.eyes = split(value, ',');
    } else if (key == "screen") {
      c.screen = split(value, ',');
    } else if (key == "audio") {
      c.audio = value;
    } else if (key == "sram") {
      c.sram = value;
    } else if (key == "fatal") {
      c.fatal_frame = std::stoull(value);
      // The message may contain spaces, so it takes the rest of the line: "fatal=12 bad opcode"
      // gives 12 and "bad opcode".
      std::getline(fields >> std::ws, c.fatal_message);
    }
  }
  return c;
}

// Must stay in step with parse_case; fatal is written last because its message runs to the end of
// the line.
inline std::string format_case(const Case& c) {
  std::string line = fmt::format("{} frames={} input={} eyes={} screen={} audio={} sram={}", c.name,
                                 fmt::join(c.checkpoints, ","), c.input, fmt::join(c.eyes, ","),
                                 fmt::join(c.screen, ","), c.audio, c.sram);
  if (c.fatal_frame) line += fmt::format(" fatal={} {}", *c.fatal_frame, c.fatal_message);
  return line;
}

inline std::vector<Case> load_cases() {
  std::vector<Case> cases;
  std::ifstream in(kGoldenFile);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    cases.push_back(parse_case(line));
  }
  return cases;
}

// status stays -1 when the child could not be started or did not exit normally, a value no real
// exit status has.
struct Exit {
  int status = -1;
  std::string err;
};

// Runs korvane with `args`, standard input empty and standard error captured in `err_file`.
inline Exit run_korvane(const std::vector<std::string>& args,
                        const std::filesystem::path& err_file) {
  std::vector<std::string> arguments = {KORVANE_BINARY};
  arguments.insert(arguments.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer to the strings in arguments, which must not be changed or resized before
  // the spawn.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t child = 0;
  Exit exit;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // waitpid runs only after a successful spawn, since child holds no valid process id otherwise.
  if (spawned == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    exit.status = WEXITSTATUS(status);
  }
  // Read after the wait, when the child has finished writing.
  const std::vector<std::uint8_t> err = read_file(err_file);
  exit.err.assign(err.begin(), err.end());
  return exit;
}

// The cartridge file of a case: a homebrew image, or one of the project's test programs
// assembled into `dir`.
inline std::filesystem::path cartridge_path(const std::string& name, const TempDir& dir) {
  // Names without a leading @ are files in the ROM directory.
  if (name[0] != '@') return std::filesystem::path(KORVANE_ROMS_DIR) / name;
  if (name == "@demo") return KORVANE_DEMO_ROM;
  const auto assembled = [&](std::string_view source, const CartridgeOptions& options) {
    // The @ is dropped for the file name, so "@stereo" is written as stereo.vb.
    return dir.write(name.substr(1) + ".vb", assemble_cartridge(source, options));
  };
  if (name == "@stereo") return assembled(testing::kStereoCartridge, {});
  if (name == "@tone-noise") return assembled(testing::kToneAndNoiseCartridge, {.size = 1024});
  if (name == "@window") {
    return assembled(testing::kWindowTestCartridge, {.size = 64 * 1024, .name = "WINDOW TEST"});
  }
  if (name == "@debugger") {
    const std::vector<std::uint8_t> text =
        read_file(std::filesystem::path(KORVANE_SOURCE_DIR) / "cli/tests/transcripts/debugger.s");
    return assembled(std::string(text.begin(), text.end()), {.size = 1024});
  }
  // ADD_FAILURE does not stop the test, so the caller goes on with an empty path.
  ADD_FAILURE() << "no project cartridge called " << name;
  return {};
}

}  // namespace korvane::golden

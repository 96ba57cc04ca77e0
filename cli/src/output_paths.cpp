#include "output_paths.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <system_error>

#include "korvane/output_file.h"
#include "startup.h"

namespace korvane {

namespace {

// Where writing `path` would land, spelled so that two spellings of one path compare equal.
std::filesystem::path landing_place(const std::string& path) {
  std::filesystem::path target = path;
  try {
    target = resolve_output_target(path).path;
  } catch (const std::system_error&) {
  }
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(target, error);
  return (error ? target : absolute).lexically_normal();
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0) {
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
  }
  return landing_place(a) == landing_place(b);
}

}  // namespace

void check_output_path(std::string_view option, const std::string& path,
                       std::span<const InputFile> inputs) {
  for (const InputFile& input : inputs) {
    if (same_file(path, input.path)) {
      throw StartupError(
          fmt::format("refusing {} {}: it is the {} {}", option, path, input.what, input.path));
    }
  }
  try {
    const OutputTarget target = resolve_output_target(path);
    if (target.kind == OutputTarget::Kind::Unusable) {
      throw StartupError(fmt::format("refusing {} {}: {}", option, path, target.what));
    }
  } catch (const std::system_error&) {
    // Reported when the file is written.
  }
}

bool check_save_path(const std::string& path, std::ostream& err) {
  OutputTarget target;
  try {
    target = resolve_output_target(path);
  } catch (const std::system_error&) {
    return true;  // the save reports it
  }
  if (target.kind == OutputTarget::Kind::Unusable) {
    throw StartupError(fmt::format("refusing SRAM path {}: {}", path, target.what));
  }
  if (target.kind != OutputTarget::Kind::RegularFile) return true;
  // The save renames a new file over the old one, which needs no right to write the file
  // itself, and root may write any file: a file that nobody may write is read-only, too.
  struct stat status {};
  const bool read_only =
      ::access(target.path.c_str(), W_OK) != 0 ||
      (::stat(target.path.c_str(), &status) == 0 && (status.st_mode & 0222) == 0);
  if (read_only) {
    err << "korvane: SRAM file " << one_line(path) << " is read-only; this run will not be saved"
        << std::endl;
  }
  return !read_only;
}

std::string one_line(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const auto next = [&](std::size_t k) {
      return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
    };
    if (byte == '\n') {
      result += "\\n";
    } else if (byte == '\r') {
      result += "\\r";
    } else if (byte == '\t') {
      result += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      result += fmt::format("\\x{:02x}", byte);
    } else if (byte == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {  // U+0080-U+009F
      result += fmt::format("\\u{:04x}", next(1));
      ++i;
    } else if (byte == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
      result += fmt::format("\\u{:04x}", 0x2000 + next(2) - 0x80);
      i += 2;
    } else {
      result += static_cast<char>(byte);
    }
  }
  return result;
}

}  // namespace korvane

/*
 * Checks output paths at start-up and makes text fit for a report of one line. Both checks resolve
 * the path to its target and throw StartupError when that is unusable, but leave a failure of the
 * resolving itself to the later write. Only the save's check goes on to permissions, where a
 * read-only file gives a warning and a false result instead of an error.
 */
#include "output_paths.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <system_error>

#include "korvane/output_file.h"
#include "startup.h"

namespace korvane {

void check_output_path(std::string_view option, const std::string& path,
                       const std::vector<InputFile>& inputs) {
  if (const auto input = input_named_by(path, inputs)) {
    throw StartupError(fmt::format("refusing {} {}: it is the {} file {}", option, path,
                                   input->role, input->path.string()));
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
  // Other kinds that get this far skip the permission test and count as savable.
  if (target.kind != OutputTarget::Kind::RegularFile) return true;
  // The save renames a new file over the old one, which needs no right to write the file
  // itself, and root may write any file: a file that nobody may write is read-only, too.
  struct stat status {};
  // The mask 0222 covers the write bits of owner, group and others. For root, access() succeeds on
  // a file of mode 0444, but 0444 & 0222 is 0, so it still counts as read-only.
  const bool read_only =
      ::access(target.path.c_str(), W_OK) != 0 ||
      (::stat(target.path.c_str(), &status) == 0 && (status.st_mode & 0222) == 0);
  if (read_only) {
    err << "korvane: SRAM file " << one_line(path) << " is read-only; this run will not be saved"
        << std::endl;
  }
  return !read_only;
}

// Works on UTF-8 bytes; those that match no case are copied as they are, so other multi-byte
// characters stay whole.
std::string one_line(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Gives 0 past the end, so a sequence cut off there matches neither multi-byte case.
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
      // The last byte carries the low six bits: for E2 80 A8, 0x2000 + 0xA8 - 0x80 = 0x2028.
      result += fmt::format("\\u{:04x}", 0x2000 + next(2) - 0x80);
      i += 2;
    } else {
      result += static_cast<char>(byte);
    }
  }
  return result;
}

}  // namespace korvane

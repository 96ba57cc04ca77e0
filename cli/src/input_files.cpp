#include "input_files.h"

#include <sys/stat.h>

#include <system_error>

#include "korvane/output_file.h"

namespace korvane {

namespace {

// Where writing `path` would land, spelled so that two spellings of one path compare equal.
std::filesystem::path landing_place(const std::filesystem::path& path) {
  std::filesystem::path target = path;
  try {
    target = resolve_output_target(path).path;
  } catch (const std::system_error&) {
  }
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(target, error);
  return (error ? target : absolute).lexically_normal();
}

}  // namespace

std::optional<InputFile> input_named_by(const std::filesystem::path& output,
                                        const std::vector<InputFile>& inputs) {
  for (const InputFile& input : inputs) {
    // Files that exist are the same by device and inode; a file not made yet (the save of a
    // first run) by where its path leads once links are followed.
    struct stat first {};
    struct stat second {};
    const bool same =
        ::stat(output.c_str(), &first) == 0 && ::stat(input.path.c_str(), &second) == 0
            ? first.st_dev == second.st_dev && first.st_ino == second.st_ino
            : landing_place(output) == landing_place(input.path);
    if (same) return input;
  }
  return std::nullopt;
}

}  // namespace korvane

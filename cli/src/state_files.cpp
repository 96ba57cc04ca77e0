/*
 * Reads and writes state files, each a machine snapshot with the run loop's position as extra
 * data. Loading and saving turn exceptions from the steps below them into one message that names
 * the file. The slot functions only build paths and create nothing on disk.
 */
#include "state_files.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "korvane/output_file.h"
#include "korvane/snapshot.h"
#include "startup.h"

namespace korvane {

namespace {

[[noreturn]] void throw_errno(int error, const std::filesystem::path& path) {
  throw std::system_error(error, std::generic_category(), path.string());
}

}  // namespace

std::vector<std::uint8_t> read_whole_file(const std::filesystem::path& path) {
  std::error_code code;
  // Opening a directory as a stream can succeed and fail only at the first read, so it is refused
  // beforehand with its own error.
  if (std::filesystem::is_directory(path, code)) throw_errno(EISDIR, path);
  std::ifstream in(path, std::ios::binary);
  // The stream does not say why it failed to open, so errno supplies the reason, with ENOENT as
  // the fallback when it is zero.
  if (!in) throw_errno(errno != 0 ? errno : ENOENT, path);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) throw_errno(EIO, path);
  return bytes;
}

std::vector<std::uint8_t> make_state_file(VirtualBoy& machine, RunPosition position) {
  std::vector<std::uint8_t> extra;
  StateWriter out(extra);
  // A negative position survives the unsigned cast and the cast back in load_state_file: -3 is
  // stored as 2^64 - 3.
  out.u64(static_cast<std::uint64_t>(position.cycles_past_target));
  return save_snapshot(machine, extra);
}

RunPosition load_state_file(VirtualBoy& machine, const std::filesystem::path& path) {
  try {
    // The file is read completely before the machine is touched, so an unreadable one leaves the
    // machine alone.
    const std::vector<std::uint8_t> extra = load_snapshot(machine, read_whole_file(path));
    RunPosition position;
    // Extra data of any other length is not an error; the position then stays at zero.
    if (extra.size() == 8) {
      StateReader in(extra);
      position.cycles_past_target = static_cast<std::int64_t>(in.u64());
    }
    return position;
  } catch (const std::exception& error) {
    throw std::runtime_error("failed to load state " + path.string() + ": " +
                             describe_error(error));
  }
}

void save_state_file(VirtualBoy& machine, RunPosition position, const std::filesystem::path& path) {
  try {
    // The state is complete in memory before the output is started, so a failing snapshot does not
    // reach the file.
    write_output_file(path, make_state_file(machine, position));
  } catch (const std::exception& error) {
    throw std::runtime_error("failed to save state " + path.string() + ": " +
                             describe_error(error));
  }
}

std::optional<std::filesystem::path> state_directory() {
  // An empty variable counts as unset, here and for HOME.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != '\0') {
    return std::filesystem::path(data) / "korvane" / "states";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / ".local" / "share" / "korvane" / "states";
  }
  return std::nullopt;
}

std::filesystem::path state_slot_file(const std::filesystem::path& directory,
                                      const std::filesystem::path& rom_path, int slot) {
  // Only the last extension is dropped: "game.v1.vb" with slot 3 gives "game.v1.slot3.kvs".
  return directory / (rom_path.stem().string() + ".slot" + std::to_string(slot) + ".kvs");
}

}  // namespace korvane

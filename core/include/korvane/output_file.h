#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace korvane {

// What an output path (the save, a picture, a recording) leads to: symbolic links are
// followed to the file they name, which need not exist yet.
struct OutputTarget {
  enum class Kind {
    Missing,      // created by the output
    RegularFile,  // replaced by the output
    Device,       // a character device, written directly (so /dev/null discards)
    Unusable,     // a directory, FIFO, socket or block device: never written
  };
  std::filesystem::path path;  // the file itself, after every link
  Kind kind = Kind::Missing;
  // For an unusable target: what it is, as in "it is a FIFO".
  std::string what;
};

// Throws std::system_error when the path cannot be looked at (a loop of links, a directory
// that cannot be searched).
OutputTarget resolve_output_target(const std::filesystem::path& path);

// A file being written as an output. A regular file (or a new one) is written to a temporary
// file beside it, made with mkstemp under a short name, which commit() renames over it, so
// that until then the old file stays whole; a file never committed leaves no trace. A
// character device is written directly. Failures throw std::system_error carrying `path`,
// or std::runtime_error("failed to write whole buffer") for a write that writes nothing.
class OutputFile {
 public:
  explicit OutputFile(const std::filesystem::path& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(std::span<const std::uint8_t> bytes);
  // Overwrites bytes written before (a header completed at the end). A device that cannot
  // seek keeps what it was sent.
  void write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  // Flushes the contents and puts them in place.
  void commit();

  // For a handler of a signal that ends the process: removes the temporary file of every
  // output not yet committed. Async-signal-safe.
  static void remove_unfinished() noexcept;

 private:
  void fail(int error);
  void discard() noexcept;

  std::filesystem::path path_;  // as given, for the reports
  std::filesystem::path target_;
  std::string temporary_;  // empty for a device
  int fd_ = -1;
  int slot_ = -1;  // in the table of unfinished temporary files, or -1
  std::uint64_t offset_ = 0;
};

// Writes `bytes` as the whole file at `path`, by the rules of OutputFile.
void write_output_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace korvane

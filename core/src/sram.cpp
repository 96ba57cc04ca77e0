#include "korvane/sram.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "image_file.h"
#include "korvane/rom.h"

namespace korvane {

namespace {

[[noreturn]] void throw_errno(int error, const std::filesystem::path& path) {
  throw std::system_error(error, std::generic_category(), path.string());
}

// Where the save really lands: writing through a symbolic link updates the file it names,
// so the replacement must be renamed over that file, not over the link.
std::filesystem::path save_target(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_symlink(path, error)) {
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    if (!error) {
      return resolved;
    }
  }
  return path;
}

// A temporary file beside `target`, created exclusively so that no other file is ever
// overwritten. An existing target's permissions carry over to its replacement; a new file
// gets the usual 0666 narrowed by the umask.
int create_temporary(const std::filesystem::path& target, std::filesystem::path& temporary) {
  static std::atomic<unsigned> counter{0};
  struct stat existing {};
  const bool target_exists = ::stat(target.c_str(), &existing) == 0;
  for (;;) {
    temporary = target;
    temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (target_exists) {
        ::fchmod(fd, existing.st_mode & 07777);
      }
      return fd;
    }
    if (errno != EEXIST) {
      throw_errno(errno, target);
    }
  }
}

void write_all(int fd, const std::uint8_t* bytes, std::size_t length,
               const std::filesystem::path& path) {
  while (length > 0) {
    const ssize_t written = ::write(fd, bytes, length);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw_errno(errno, path);
    }
    if (written == 0) {
      throw std::runtime_error("failed to write whole buffer");
    }
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
}

// Makes the rename itself durable; a directory that cannot be synced leaves the data safe
// in either its old or its new name, so a failure here is not reported.
void sync_directory(const std::filesystem::path& directory) {
  const int fd =
      ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Zeroed pages that cost nothing until they are written.
std::uint8_t* map_blank_image() {
  void* const bytes = ::mmap(nullptr, Sram::kCapacity, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (bytes == MAP_FAILED) {
    throw std::bad_alloc();
  }
  return static_cast<std::uint8_t*>(bytes);
}

// The pages of a loaded file that hold only 0xFF stay untouched.
constexpr std::size_t kBlankCheck = 4096;

// `length` is a multiple of 8 (a valid image length or kBlankCheck) in both.
bool all_ones(const std::uint8_t* bytes, std::size_t length) {
  std::uint64_t all = ~std::uint64_t{0};
  for (std::size_t i = 0; i < length; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    all &= word;
  }
  return all == ~std::uint64_t{0};
}
void copy_inverted(const std::uint8_t* from, std::uint8_t* to, std::size_t length) {
  for (std::size_t i = 0; i < length; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, from + i, sizeof word);
    word = ~word;
    std::memcpy(to + i, &word, sizeof word);
  }
}

}  // namespace

void Sram::Unmap::operator()(std::uint8_t* bytes) const {
  ::munmap(bytes, kCapacity);
}

Sram::Sram() : bytes_(map_blank_image()) {}

Sram Sram::load(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> file = read_image_file(path);
  if (!is_valid_image_size(file.size())) {
    throw ImageSizeError("Invalid SRAM size");
  }
  Sram sram;
  for (std::size_t start = 0; start < file.size(); start += kBlankCheck) {
    const std::uint8_t* const from = file.data() + start;
    const std::size_t length = std::min(kBlankCheck, file.size() - start);
    if (!all_ones(from, length)) {
      copy_inverted(from, sram.bytes_.get() + start, length);
      for (std::size_t page = start / kPageSize; page * kPageSize < start + length; ++page) {
        sram.mark_page(static_cast<std::uint32_t>(page));
      }
    }
  }
  sram.file_length_ = static_cast<std::uint32_t>(file.size());
  sram.used_size_ = sram.file_length_;
  return sram;
}

bool Sram::page_blank(std::uint32_t page) const {
  // Kept inverted: a blank page is all zero.
  static const std::array<std::uint8_t, kPageSize> kBlank{};
  return std::memcmp(bytes_.get() + std::size_t{page} * kPageSize, kBlank.data(), kPageSize) == 0;
}

void Sram::save(const std::filesystem::path& path) const {
  if (used_size_ == 0) {
    return;
  }
  const std::filesystem::path target = save_target(path);
  std::filesystem::path temporary;
  const int fd = create_temporary(target, temporary);
  int error = 0;
  try {
    write_image(fd, path);
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  if (::fsync(fd) != 0) {
    error = errno;
  }
  if (::close(fd) != 0 && error == 0) {
    error = errno;
  }
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::unlink(temporary.c_str());
    throw_errno(error, path);
  }
  sync_directory(target.parent_path());
}

void Sram::write_image(int fd, const std::filesystem::path& path) const {
  std::array<std::uint8_t, 65536> chunk;
  for (std::uint32_t start = 0; start < file_length_; start += chunk.size()) {
    const std::size_t length = std::min<std::size_t>(chunk.size(), file_length_ - start);
    copy_inverted(bytes_.get() + start, chunk.data(), length);
    write_all(fd, chunk.data(), length, path);
  }
}

}  // namespace korvane

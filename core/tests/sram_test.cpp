#include "korvane/sram.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include "korvane/rom.h"
#include "temp_dir.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;
using testing::read_file;
using testing::TempDir;

std::vector<std::uint8_t> pattern(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) {
    bytes[i] = static_cast<std::uint8_t>(i % 251);
  }
  return bytes;
}

TEST(SramTest, FreshImageIsAllOnesWithNothingUsed) {
  const Sram sram;
  EXPECT_EQ(sram.file_length(), Sram::kCapacity);
  EXPECT_EQ(sram.used_size(), 0u);
  for (const std::uint32_t offset : {0u, 1u, 1023u, 100000u, Sram::kCapacity - 1}) {
    EXPECT_EQ(sram.read(offset), 0xFF) << offset;
  }
}

TEST(SramTest, UsedSizeDoublesAtMostOncePerAccess) {
  Sram sram;
  std::vector<std::uint32_t> sizes;
  for (int access = 0; access < 5; ++access) {
    sram.touch(5000);
    sizes.push_back(sram.used_size());
  }
  EXPECT_THAT(sizes, ElementsAre(1024, 2048, 4096, 8192, 8192));

  Sram low;
  low.touch(1023);
  low.touch(1023);
  EXPECT_EQ(low.used_size(), 1024u);
  low.touch(1024);
  EXPECT_EQ(low.used_size(), 2048u);
}

TEST(SramTest, LoadedImageIsTheFileThenOnesAndIsSavedAtItsOwnLength) {
  const TempDir dir;
  const auto file = pattern(8192);
  const auto path = dir.write("game.srm", file);

  Sram sram = Sram::load(path);
  EXPECT_EQ(sram.file_length(), 8192u);
  EXPECT_EQ(sram.used_size(), 8192u);
  EXPECT_EQ(sram.read(8191), file[8191]);
  EXPECT_EQ(sram.read(8192), 0xFF);

  sram.touch(100000);
  EXPECT_EQ(sram.read(100000), 0xFF);
  EXPECT_EQ(sram.used_size(), 16384u);
  sram.write(3, 0xA5);
  sram.write(9000, 0x11);  // beyond the file: not part of what is saved

  sram.save(path);
  auto expected = file;
  expected[3] = 0xA5;
  EXPECT_EQ(read_file(path), expected);
  EXPECT_THAT(dir.entries(), ElementsAre("game.srm"));
}

// Stretches of 0xFF in a file (a whole page of them, one with a single other byte, single
// 0xFF bytes among data) load, read and save back like any other bytes, including 0xFF and
// 0x00 written over them.
TEST(SramTest, BlankStretchesOfAFileLoadAndSaveBack) {
  const TempDir dir;
  std::vector<std::uint8_t> file(16384, 0xFF);
  for (std::size_t i = 0; i < 4096; ++i) file[i] = static_cast<std::uint8_t>(i * 7);
  file[8192 + 4000] = 0x00;
  for (std::size_t i = 12288; i < 16384; i += 3) file[i] = static_cast<std::uint8_t>(i);
  const auto path = dir.write("game.srm", file);

  Sram sram = Sram::load(path);
  for (std::uint32_t o = 0; o < file.size(); ++o) ASSERT_EQ(sram.read(o), file[o]) << o;
  sram.write(5000, 0x00);
  sram.write(7, 0xFF);
  sram.write(8192 + 4000, 0xFF);
  sram.save(path);
  auto expected = file;
  expected[5000] = 0x00;
  expected[7] = 0xFF;
  expected[8192 + 4000] = 0xFF;
  EXPECT_EQ(read_file(path), expected);
}

TEST(SramTest, LoadFailures) {
  const TempDir dir;
  for (const std::size_t length : {0, 1000, 3072, 32 * 1024 * 1024}) {
    SCOPED_TRACE(length);
    const auto path = dir.write("bad.srm", std::vector<std::uint8_t>(length));
    try {
      Sram::load(path);
      ADD_FAILURE() << "accepted";
    } catch (const ImageSizeError& error) {
      EXPECT_STREQ(error.what(), "Invalid SRAM size");
    }
  }
  EXPECT_THROW(Sram::load(dir / "missing.srm"), std::system_error);
}

TEST(SramTest, FreshImageIsSavedOnlyOnceUsed) {
  const TempDir dir;
  const auto path = dir / "game.srm";
  Sram sram;
  sram.save(path);
  EXPECT_FALSE(std::filesystem::exists(path));

  sram.touch(0);
  sram.write(0, 0x42);
  EXPECT_EQ(sram.used_size(), 1024u);
  sram.save(path);
  const auto saved = read_file(path);
  ASSERT_EQ(saved.size(), Sram::kCapacity);
  EXPECT_EQ(saved[0], 0x42);
  EXPECT_EQ(std::count(saved.begin(), saved.end(), 0xFF), Sram::kCapacity - 1);
}

// The file's inode and modification time: a save replaces the file (a new inode) and stamps
// it, so both stay as they were only when nothing was written.
std::pair<ino_t, std::filesystem::file_time_type> version_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  return {status.st_ino, std::filesystem::last_write_time(path)};
}

// A save writes only what the file does not already hold: nothing after a run that changed
// no byte (however much it read or wrote the same values), the image after a change, and
// the image again over a file that something else changed since.
TEST(SramTest, SaveWritesOnlyWhenTheFileWouldChange) {
  const TempDir dir;
  const auto file = pattern(16384);
  const auto path = dir.write("game.srm", file);
  std::filesystem::last_write_time(
      path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));
  const auto loaded = version_of(path);

  Sram sram = Sram::load(path);
  sram.touch(20000);
  sram.read(20000);
  sram.write(5, file[5]);
  sram.write(30000, 0xFF);  // blank and beyond the file
  EXPECT_FALSE(sram.changed());
  sram.save(path);
  EXPECT_EQ(version_of(path), loaded);

  sram.write(5, 0x42);
  EXPECT_TRUE(sram.changed());
  sram.save(path);
  const auto saved = version_of(path);
  EXPECT_NE(saved, loaded);
  auto expected = file;
  expected[5] = 0x42;
  EXPECT_EQ(read_file(path), expected);
  EXPECT_FALSE(sram.changed());
  sram.save(path);
  EXPECT_EQ(version_of(path), saved);

  // Another program replaces the file; the image is written back over it.
  dir.write("game.srm", file);
  sram.save(path);
  EXPECT_EQ(read_file(path), expected);

  // Saved elsewhere, the image is written whatever the file it came from holds.
  sram.save(dir / "copy.srm");
  EXPECT_EQ(read_file(dir / "copy.srm"), expected);
}

TEST(SramTest, SaveReplacesALongerFileAndKeepsItsPermissions) {
  const TempDir dir;
  const auto path = dir.write("game.srm", pattern(32768));
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  dir.write("small.srm", pattern(1024));
  Sram::load(dir / "small.srm").save(path);
  EXPECT_EQ(read_file(path), pattern(1024));
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(SramTest, SaveThroughASymbolicLinkUpdatesTheLinkedFile) {
  const TempDir dir;
  const auto real = dir.write("real.srm", pattern(1024));
  std::filesystem::create_symlink(real, dir / "link.srm");
  Sram sram = Sram::load(dir / "link.srm");
  sram.write(0, 0x99);
  sram.save(dir / "link.srm");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.srm"));
  EXPECT_EQ(read_file(real)[0], 0x99);
}

TEST(SramTest, FailedSaveLeavesThePreviousFileWhole) {
  const TempDir dir;
  const auto old_file = pattern(8192);
  const auto path = dir.write("game.srm", old_file);
  Sram sram = Sram::load(path);
  for (std::uint32_t offset = 0; offset < 8192; ++offset) {
    sram.write(offset, 0x00);
  }

  // A file-size limit below the image makes the write fail part-way, as a full disk would.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, SIG_IGN);
    try {
      sram.save(path);
      ::_exit(1);
    } catch (const std::system_error& error) {
      ::_exit(error.code().value() == EFBIG ? 0 : 2);
    } catch (...) {
      ::_exit(3);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: saved despite the limit, 2: other error, 3: not a system error";
  EXPECT_EQ(read_file(path), old_file);
  EXPECT_THAT(dir.entries(), ElementsAre("game.srm"));
}

TEST(SramTest, SaveOverADirectoryFailsAndLeavesNothingBehind) {
  const TempDir dir;
  std::filesystem::create_directory(dir / "game.srm");
  Sram sram;
  sram.touch(0);
  EXPECT_THROW(sram.save(dir / "game.srm"), std::system_error);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "game.srm"));
  EXPECT_THAT(dir.entries(), ElementsAre("game.srm"));

  EXPECT_THROW(sram.save(dir / "no-such-dir" / "game.srm"), std::system_error);
}

}  // namespace
}  // namespace korvane

#include "korvane/output_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "temp_dir.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;
using testing::read_file;
using testing::TempDir;

const std::vector<std::uint8_t> kOld(100, 0x11);
const std::vector<std::uint8_t> kNew(50, 0x22);

// Links are followed to the file they name, which is replaced or created there; the links
// stay links. Any name the system takes can be written, however long.
TEST(OutputFileTest, LinksLeadToTheFileWrittenAndAnyNameCanBeWritten) {
  const TempDir dir;
  std::filesystem::create_directory(dir / "saves");
  dir.write("saves/real.srm", kOld);
  std::filesystem::create_symlink("saves/real.srm", dir / "first");
  std::filesystem::create_symlink("first", dir / "second");  // a chain, relative
  std::filesystem::create_symlink("saves/new.srm", dir / "dangling");
  const std::string longest(255, 'n');

  for (const char* name : {"second", "dangling"}) write_output_file(dir / name, kNew);
  write_output_file(dir / longest, kNew);

  EXPECT_EQ(read_file(dir / "saves/real.srm"), kNew);
  EXPECT_EQ(read_file(dir / "saves/new.srm"), kNew);
  EXPECT_EQ(read_file(dir / longest), kNew);
  for (const char* name : {"first", "second", "dangling"}) {
    EXPECT_TRUE(std::filesystem::is_symlink(dir / name)) << name;
  }
  EXPECT_THAT(dir.entries(),
              ::testing::UnorderedElementsAre("saves", "first", "second", "dangling", longest));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "saves"), {}), 2);
}

// A character device is written directly and stays a device; anything else that is not a
// regular file is never written.
TEST(OutputFileTest, DevicesAreWrittenThroughAndOtherSpecialFilesRefused) {
  write_output_file("/dev/null", kNew);
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
  try {
    write_output_file("/dev/full", kNew);
    ADD_FAILURE() << "a write to /dev/full succeeded";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENOSPC);
  }

  const TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  EXPECT_EQ(resolve_output_target(dir / "fifo").what, "it is a FIFO");
  EXPECT_THROW(write_output_file(dir / "fifo", kNew), std::runtime_error);
  EXPECT_THROW(write_output_file(dir / "folder", kNew), std::system_error);
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo"));
  EXPECT_THAT(dir.entries(), ::testing::UnorderedElementsAre("fifo", "folder"));
}

// Until commit() the old file stays whole; a file dropped unfinished, or whose temporary
// file a signal handler removed, leaves no trace.
TEST(OutputFileTest, UnfinishedFilesLeaveTheOldOneWholeAndNoTrace) {
  const TempDir dir;
  const auto path = dir.write("game.srm", kOld);
  {
    OutputFile file(path);
    file.write(kNew);
    EXPECT_EQ(dir.entries().size(), 2u);
  }
  EXPECT_EQ(read_file(path), kOld);
  EXPECT_THAT(dir.entries(), ElementsAre("game.srm"));

  OutputFile file(path);
  file.write(kNew);
  OutputFile::remove_unfinished();
  EXPECT_THAT(dir.entries(), ElementsAre("game.srm"));
  EXPECT_THROW(file.commit(), std::system_error);
  EXPECT_EQ(read_file(path), kOld);
}

}  // namespace
}  // namespace korvane

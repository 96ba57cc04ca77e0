/*
 * Checks how a cartridge image becomes a Rom and how its header text is decoded. Images enter
 * through Rom::load, from a file in a temporary directory, or through Rom::from_bytes, and a bad
 * length is refused at that point. Header text is decoded later, when name(), maker_code() or
 * game_code() is called, so an image with undecodable text still loads and throws
 * HeaderDecodeError from the accessor. The header tests therefore patch bytes into a 1,024-byte
 * image at fixed offsets and read them back.
 */
#include "korvane/rom.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "temp_dir.h"

namespace korvane {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;

constexpr std::uint32_t kMiB = 1024 * 1024;

TEST(RomTest, LoadAcceptsOnlyPowerOfTwoLengthsFromOneKiBToSixteenMiB) {
  const TempDir dir;
  // 1536 and 3072 are multiples of 512 that lie between powers of two, so a check for bounds or
  // alignment alone would let them through.
  const struct {
    std::uint32_t length;
    bool valid;
  } cases[] = {{0, false},        {1023, false}, {1024, true},      {1536, false},
               {2048, true},      {3072, false}, {16 * kMiB, true}, {16 * kMiB + 1024, false},
               {32 * kMiB, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const auto path = dir.write("rom.vb", std::vector<std::uint8_t>(c.length, 0x20));
    if (c.valid) {
      EXPECT_EQ(Rom::load(path).size(), c.length);
    } else {
      try {
        Rom::load(path);
        // Reached only when load returns; the failure is not fatal, so the remaining lengths are
        // still tried.
        ADD_FAILURE() << "accepted";
      } catch (const ImageSizeError& error) {
        EXPECT_STREQ(error.what(), "Invalid ROM size");
      }
    }
  }
  EXPECT_THROW(Rom::from_bytes(std::vector<std::uint8_t>(3072)), ImageSizeError);
  EXPECT_EQ(Rom::from_bytes(std::vector<std::uint8_t>(4096)).size(), 4096u);
}

TEST(RomTest, LoadKeepsEveryByte) {
  const TempDir dir;
  std::vector<std::uint8_t> bytes(2048);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The i / 256 term makes 256-byte blocks differ: byte 0 is 0 but byte 256 is 1792 + 1, which
    // truncates to 1. Without it, swapped or repeated blocks would go unnoticed.
    bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  }
  const Rom rom = Rom::load(dir.write("rom.vb", bytes));
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), rom.data()));
  EXPECT_EQ(rom.byte(2047), bytes[2047]);
}

TEST(RomTest, FileErrorsAreSystemErrorsNamingThePath) {
  const TempDir dir;
  const struct {
    std::filesystem::path path;
    int error;
  } cases[] = {{dir / "missing.vb", ENOENT}, {dir.path(), EISDIR}};
  for (const auto& c : cases) {
    try {
      Rom::load(c.path);
      ADD_FAILURE() << "loaded " << c.path;
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), c.error);
      EXPECT_THAT(error.what(), HasSubstr(c.path.string()));
    }
  }
}

// A 1,024-byte image whose header fields hold text and whose neighbouring bytes are 0xFF,
// which decodes in neither encoding, so a field read one byte off fails.
std::vector<std::uint8_t> header_rom() {
  std::vector<std::uint8_t> bytes(1024, 0xFF);
  const std::string name = "KORVANE TEST CART 01";
  std::copy(name.begin(), name.end(), bytes.begin() + 480);
  bytes[505] = 'K';
  bytes[506] = 'V';
  bytes[507] = 'T';
  bytes[508] = 'C';
  return bytes;
}

TEST(RomTest, HeaderFieldsSitAtTheirOffsetsFromTheEnd) {
  const Rom rom = Rom::from_bytes(header_rom());
  EXPECT_EQ(rom.name(), "KORVANE TEST CART 01");
  EXPECT_EQ(rom.maker_code(), "KV");
  EXPECT_EQ(rom.game_code(), "TC");

  // The same header at the end of a larger image.
  std::vector<std::uint8_t> larger(4096, 0xFF);
  const auto header = header_rom();
  // The header now starts at 3072, which puts the maker code at 3072 + 505 = 3577, still 519 bytes
  // before the end.
  std::copy(header.begin(), header.end(), larger.end() - 1024);
  EXPECT_EQ(Rom::from_bytes(larger).maker_code(), "KV");
}

std::string decode_name(const std::vector<std::uint8_t>& name_bytes) {
  // The filler is a valid trail byte, so a lead byte ending the name would pair with it if
  // decoding ran past the 20-byte field.
  std::vector<std::uint8_t> bytes(1024, 'A');
  std::copy(name_bytes.begin(), name_bytes.end(), bytes.begin() + 480);
  return Rom::from_bytes(bytes).name();
}

std::vector<std::uint8_t> padded(std::vector<std::uint8_t> bytes, std::uint8_t pad = 0x20) {
  // Brings the name to the full field width, so no filler from decode_name shows up in the result.
  bytes.resize(20, pad);
  return bytes;
}

TEST(RomTest, NameDecodesAsWindows31JWithoutTrimming) {
  EXPECT_EQ(decode_name(padded({})), std::string(20, ' '));
  EXPECT_EQ(decode_name(padded({}, 0x00)), std::string(20, '\0'));
  // Kanji, half-width katakana, a NEC special (circled 1), ASCII backslash and tilde.
  EXPECT_EQ(decode_name(padded({0x93, 0xFA, 0x96, 0x7B, 0xB1, 0x87, 0x40, 0x5C, 0x7E})),
            "\u65E5\u672C\uFF71\u2460\\~" + std::string(11, ' '));
}

TEST(RomTest, NameDecodingIsStrict) {
  std::vector<std::uint8_t> lead_byte_last(19, 0x20);
  lead_byte_last.push_back(0x93);
  const struct {
    std::vector<std::uint8_t> name;
    const char* error;
  } cases[] = {
      {lead_byte_last, "incomplete sequence"},
      {padded({0x81, 0x20}), "invalid sequence"},  // lead byte, then no valid trail byte
      {padded({0x85, 0x40}), "invalid sequence"},  // unassigned double-byte code
      {padded({0xA0}), "invalid sequence"},
      {padded({0xFF}), "invalid sequence"},
  };
  for (const auto& c : cases) {
    try {
      const std::string text = decode_name(c.name);
      ADD_FAILURE() << "decoded to " << text;
    } catch (const HeaderDecodeError& error) {
      EXPECT_STREQ(error.what(), c.error);
    }
  }
}

TEST(RomTest, CodesDecodeAsStrictUtf8) {
  const auto rom_with_codes = [](std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    auto bytes = header_rom();
    bytes[505] = a;
    bytes[506] = b;
    bytes[507] = c;
    bytes[508] = d;
    return Rom::from_bytes(bytes);
  };
  // The code is two bytes wide, not two characters: 0xC3 0xA9 is a single letter.
  EXPECT_EQ(rom_with_codes(0xC3, 0xA9, '0', '1').maker_code(), "\u00E9");
  EXPECT_THROW(rom_with_codes(0xFF, 0xFF, '0', '1').maker_code(), HeaderDecodeError);
  EXPECT_THROW(rom_with_codes('0', '1', 0xC0, 0x80).game_code(), HeaderDecodeError);  // overlong
  EXPECT_THROW(rom_with_codes('0', '1', 'A', 0xE6).game_code(), HeaderDecodeError);   // cut short
  // An undecodable maker code must not keep the game code from being read.
  EXPECT_EQ(rom_with_codes(0xFF, 0xFF, 'A', 'B').game_code(), "AB");
}

}  // namespace
}  // namespace korvane

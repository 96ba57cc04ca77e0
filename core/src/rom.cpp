#include "korvane/rom.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <array>
#include <memory>

#include "image_file.h"

namespace korvane {

namespace {

// Header fields, as offsets back from the end of the image.
constexpr std::uint32_t kNameOffsetFromEnd = 0x220;
constexpr std::uint32_t kNameLength = 20;
constexpr std::uint32_t kMakerCodeOffsetFromEnd = 0x207;
constexpr std::uint32_t kGameCodeOffsetFromEnd = 0x205;
constexpr std::uint32_t kCodeLength = 2;

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// Windows-31J with ICU's stop callback: the first byte sequence that is not valid or has
// no mapping ends the decoding with an error instead of becoming a substitute character.
std::string decode_windows_31j(const std::uint8_t* bytes, std::uint32_t length) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open("windows-31j", &status));
  if (U_FAILURE(status)) {
    throw HeaderDecodeError(std::string("Windows-31J decoder unavailable: ") + u_errorName(status));
  }
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);

  // Every Windows-31J character is at most two bytes and one UTF-16 unit.
  std::array<UChar, kNameLength> utf16{};
  const std::int32_t units = ucnv_toUChars(
      converter.get(), utf16.data(), static_cast<std::int32_t>(utf16.size()),
      reinterpret_cast<const char*>(bytes), static_cast<std::int32_t>(length), &status);
  if (status == U_TRUNCATED_CHAR_FOUND) {
    throw HeaderDecodeError("incomplete sequence");
  }
  if (U_FAILURE(status)) {
    throw HeaderDecodeError("invalid sequence");
  }

  // UTF-8 takes at most three bytes per UTF-16 unit.
  std::array<char, kNameLength * 3> utf8{};
  std::int32_t utf8_length = 0;
  u_strToUTF8(utf8.data(), static_cast<std::int32_t>(utf8.size()), &utf8_length, utf16.data(),
              units, &status);
  if (U_FAILURE(status)) {
    throw HeaderDecodeError("invalid sequence");
  }
  return std::string(utf8.data(), static_cast<std::size_t>(utf8_length));
}

std::string decode_utf8(const std::uint8_t* bytes, std::uint32_t length) {
  // Decoding to UTF-16 only validates; the text itself is already the UTF-8 bytes.
  UErrorCode status = U_ZERO_ERROR;
  std::array<UChar, kCodeLength> utf16{};
  std::int32_t units = 0;
  u_strFromUTF8(utf16.data(), static_cast<std::int32_t>(utf16.size()), &units,
                reinterpret_cast<const char*>(bytes), static_cast<std::int32_t>(length), &status);
  if (U_FAILURE(status)) {
    throw HeaderDecodeError("invalid UTF-8 sequence");
  }
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

}  // namespace

Rom Rom::load(const std::filesystem::path& path) {
  return from_bytes(read_image_file(path));
}

Rom Rom::from_bytes(std::vector<std::uint8_t> bytes) {
  if (!is_valid_image_size(bytes.size())) {
    throw ImageSizeError("Invalid ROM size");
  }
  return Rom(std::move(bytes));
}

std::string Rom::name() const {
  return decode_windows_31j(data() + size() - kNameOffsetFromEnd, kNameLength);
}

std::string Rom::maker_code() const {
  return decode_utf8(data() + size() - kMakerCodeOffsetFromEnd, kCodeLength);
}

std::string Rom::game_code() const {
  return decode_utf8(data() + size() - kGameCodeOffsetFromEnd, kCodeLength);
}

}  // namespace korvane

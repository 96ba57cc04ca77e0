#include "korvane/rom.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <array>
#include <cstring>
#include <memory>
#include <utility>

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

namespace {

// `size` bytes at `from` in a buffer with room for the mirror tail.
std::unique_ptr<std::uint8_t[]> copy_of(const std::uint8_t* from, std::size_t size) {
  std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size + Rom::kMirrorTail]);
  if (size != 0) std::memcpy(bytes.get(), from, size);
  return bytes;
}

}  // namespace

Rom::Rom(std::unique_ptr<std::uint8_t[]> bytes, std::uint32_t size)
    : bytes_(std::move(bytes)), size_(size) {
  std::memcpy(bytes_.get() + size_, bytes_.get(), kMirrorTail);
}

Rom::Rom(const Rom& other) : Rom(copy_of(other.data(), other.size_), other.size_) {}

Rom& Rom::operator=(const Rom& other) {
  if (this != &other) *this = Rom(other);
  return *this;
}

Rom::Rom(Rom&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

Rom& Rom::operator=(Rom&& other) noexcept {
  bytes_ = std::move(other.bytes_);
  size_ = std::exchange(other.size_, 0);
  return *this;
}

// The file is read once, straight into the image's own buffer.
Rom Rom::load(const std::filesystem::path& path) {
  ImageBytes bytes = read_image_file(path, kMirrorTail);
  if (!is_valid_image_size(bytes.size)) {
    throw ImageSizeError("Invalid ROM size");
  }
  return Rom(std::move(bytes.data), static_cast<std::uint32_t>(bytes.size));
}

Rom Rom::from_bytes(std::vector<std::uint8_t> bytes) {
  if (!is_valid_image_size(bytes.size())) {
    throw ImageSizeError("Invalid ROM size");
  }
  return Rom(copy_of(bytes.data(), bytes.size()), static_cast<std::uint32_t>(bytes.size()));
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

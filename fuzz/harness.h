// What every fuzz target shares: the way a broken property is reported, and the small
// checks on texts that several targets make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace korvane::fuzz {

// A property the code under test broke. It is never caught by a target: under libFuzzer it
// ends the process (a finding, with the message printed), under GoogleTest it fails the
// replaying test.
class PropertyViolation : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Takes a view so that checks on the hot path build no message unless they fail.
inline void require(bool holds, std::string_view what) {
  if (!holds) {
    throw PropertyViolation(std::string(what));
  }
}

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing past
// U+10FFFF. With `single_line`, it must also hold no character that starts a new line on a
// terminal.
inline bool is_utf8_text(std::string_view text, bool single_line = false) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t length = text.size();
  for (std::size_t i = 0; i < length;) {
    const unsigned lead = bytes[i];
    std::uint32_t code = 0;
    std::size_t extra = 0;
    std::uint32_t minimum = 0;
    if (lead < 0x80) {
      code = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      code = lead & 0x1F;
      extra = 1;
      minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      code = lead & 0x0F;
      extra = 2;
      minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      code = lead & 0x07;
      extra = 3;
      minimum = 0x10000;
    } else {
      return false;
    }
    if (length - i <= extra) {
      return false;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
      const unsigned next = bytes[i + k];
      if ((next & 0xC0) != 0x80) {
        return false;
      }
      code = (code << 6) | (next & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    const bool breaks_line = code == '\n' || code == '\r' || code == '\v' || code == '\f' ||
                             code == 0x85 || code == 0x2028 || code == 0x2029;
    if (single_line && breaks_line) {
      return false;
    }
    i += extra + 1;
  }
  return true;
}

inline bool is_one_line_utf8(std::string_view text) {
  return is_utf8_text(text, true);
}

}  // namespace korvane::fuzz

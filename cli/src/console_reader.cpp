/*
 * Turns console input into trimmed lines for the debugger. A thread of its own reads each line,
 * strips it by Unicode rules and sends it into the channel that the command loop polls. The thread
 * owns the sender but only borrows both streams, so they must outlive it.
 */
#include "console_reader.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <istream>
#include <ostream>
#include <utility>

namespace korvane {

std::optional<std::string> trim_console_line(std::string_view line) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
  const auto length = static_cast<std::int32_t>(line.size());
  std::int32_t first_kept = -1;
  std::int32_t end_kept = 0;
  std::int32_t offset = 0;
  while (offset < length) {
    const std::int32_t start = offset;
    UChar32 c = 0;
    U8_NEXT(bytes, offset, length, c);
    // U8_NEXT yields a negative code point for an ill-formed sequence, and one of these rejects
    // the whole line.
    if (c < 0) {
      return std::nullopt;
    }
    if (!u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
      if (first_kept < 0) {
        first_kept = start;
      }
      // Inner spaces survive because this moves past each kept character: "  a b " gives
      // first_kept 2 and end_kept 5, hence "a b".
      end_kept = offset;
    }
  }
  if (first_kept < 0) {
    return std::string();
  }
  return std::string(line.substr(static_cast<std::size_t>(first_kept),
                                 static_cast<std::size_t>(end_kept - first_kept)));
}

std::thread start_console_reader(std::istream& input, std::ostream& errors, CommandSender sender) {
  return std::thread([&input, &errors, sender = std::move(sender)]() mutable {
    std::string line;
    while (std::getline(input, line)) {
      std::optional<std::string> trimmed = trim_console_line(line);
      if (!trimmed) {
        errors << "korvane: console input is not valid UTF-8; the debugger takes no more input\n"
               << std::flush;
        return;
      }
      sender.send(std::move(*trimmed));
    }
    if (input.bad()) {
      errors << "korvane: failed to read console input; the debugger takes no more input\n"
             << std::flush;
    }
    // End of input: returning drops the sender, which closes the channel.
  });
}

}  // namespace korvane

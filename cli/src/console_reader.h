#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "command_channel.h"

namespace korvane {

// The line with every Unicode White_Space character removed at both ends, or nothing when
// the line is not valid UTF-8.
std::optional<std::string> trim_console_line(std::string_view line);

// Reads `input` line by line on a thread of its own and sends each trimmed line. At the end
// of input the reader stops and the channel closes; a read error or a line that is not valid
// UTF-8 stops it too, with a report on `errors`.
std::thread start_console_reader(std::istream& input, std::ostream& errors, CommandSender sender);

}  // namespace korvane

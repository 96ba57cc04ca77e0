#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "input_files.h"

namespace korvane {

// For every file the program writes besides the save: throws StartupError when `path`, the
// value of `option`, names one of `inputs` (see input_named_by), or something that is
// neither a regular file nor a character device. Called at start-up, before anything runs.
void check_output_path(std::string_view option, const std::string& path,
                       const std::vector<InputFile>& inputs);

// The save's path at start-up: throws StartupError when it names a directory, FIFO, socket or
// block device; reports an existing file that cannot be written on `err` and returns false
// (the run then saves nothing); true otherwise.
bool check_save_path(const std::string& path, std::ostream& err);

// `text` with every character that could break a report's line (control characters, C1
// controls, line and paragraph separators) written as an escape: \n, \t, \x1b, \u2028.
std::string one_line(std::string_view text);

}  // namespace korvane

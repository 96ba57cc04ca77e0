/*
 * Settles which file holds the SRAM and refuses paths that would overwrite an input. The SRAM path
 * has to be known first, since both checks compare against it; they throw on a conflict and
 * otherwise return without effect.
 */
#include "startup.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "input_files.h"

namespace korvane {

std::string derive_sram_path(std::string_view rom_path) {
  constexpr std::string_view kRomSuffix = ".vb";
  constexpr std::string_view kSramSuffix = ".srm";
  // Only the file name changes: a ".vb" in a directory name would send the save into a
  // directory that does not exist.
  const std::size_t slash = rom_path.rfind('/');
  const std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  std::string result(rom_path.substr(0, name_start));
  bool replaced = false;
  std::size_t start = name_start;
  // Each pass copies the text before a match, then the new suffix, and resumes behind the match:
  // "roms.vb/game.vb.vb" becomes "roms.vb/game.srm.srm".
  for (std::size_t found = rom_path.find(kRomSuffix, start); found != std::string_view::npos;
       found = rom_path.find(kRomSuffix, start)) {
    result.append(rom_path.substr(start, found - start));
    result.append(kSramSuffix);
    start = found + kRomSuffix.size();
    replaced = true;
  }
  result.append(rom_path.substr(start));
  if (!replaced) {
    result.append(kSramSuffix);
  }
  return result;
}

std::string sram_path_for(const Options& options) {
  return options.sram_path ? *options.sram_path : derive_sram_path(options.rom_path);
}

void check_sram_is_not_rom(const std::string& rom_path, const std::string& sram_path) {
  std::error_code error;
  // A path that does not exist yields false or an error code here rather than an exception. Either
  // counts as no conflict, so a first run without an SRAM file can start.
  if (std::filesystem::equivalent(rom_path, sram_path, error) && !error) {
    throw StartupError("refusing SRAM path " + sram_path + ": it is the ROM file " + rom_path);
  }
}

void check_developer_outputs(const Options& options, const std::string& sram_path) {
  const std::vector<InputFile> inputs = {{"ROM", options.rom_path}, {"SRAM", sram_path}};
  const auto check = [&](const char* what, const std::filesystem::path& output) {
    if (const auto input = input_named_by(output, inputs)) {
      throw StartupError(std::string("refusing ") + what + " path " + output.string() +
                         ": it is the " + input->role + " file " + input->path.string());
    }
  };
  const FrontendOptions& frontend = options.frontend;
  if (frontend.trace) check("trace", *frontend.trace);
  if (frontend.profile) {
    check("profile", *frontend.profile);
    // The suffix is appended to the whole name and replaces no extension: for "run.txt" the second
    // path checked is "run.txt.callgrind".
    check("profile", std::filesystem::path(frontend.profile->string() + ".callgrind"));
  }
}

}  // namespace korvane

// korvane-as: assembles a V810 source file into a cartridge image.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "korvane/assembler.h"

namespace {

// Hands back the exit status, so main can report a failure and leave in one return statement.
int fail(const std::string& message) {
  std::cerr << "korvane-as: " << message << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Assembles V810 source into a Virtual Boy cartridge image", "korvane-as"};
  korvane::CartridgeOptions options;
  std::string input;
  std::string output;
  // capture_default_str copies the current value of options.size into the help text, so options
  // has to hold its defaults by now.
  app.add_option("--size", options.size,
                 "Cartridge size in bytes: a power of two, 1024 to 16777216")
      ->type_name("BYTES")
      ->capture_default_str();
  app.add_option("--name", options.name, "Game name in the header (up to 20 ASCII characters)")
      ->type_name("NAME");
  app.add_option("--maker", options.maker_code, "Maker code in the header (up to 2 characters)")
      ->type_name("XX");
  app.add_option("--game", options.game_code, "Game code in the header (up to 2 characters)")
      ->type_name("XX");
  app.add_option("INPUT", input, "Assembly source file")->type_name("INPUT.s")->required();
  app.add_option("-o,--output", output, "Cartridge image to write")
      ->type_name("OUTPUT.vb")
      ->required();
  std::string elf_output;
  app.add_option("--elf", elf_output, "Also write the labels as the symbols of an ELF file")
      ->type_name("OUTPUT.elf");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // CallForHelp derives from ParseError, so it has to be caught first; exit prints the help text
    // and returns 0, which makes asking for help a success.
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // exit prints the message, but its own code is dropped so that a bad command line ends with 1
    // like the other failures.
    app.exit(e);
    return 1;
  }

  std::ifstream in(input, std::ios::binary);
  if (!in) return fail("cannot open " + input);
  std::ostringstream source;
  // An empty file sets the failbit of source, not of in, so it reaches the assembler as empty
  // text.
  source << in.rdbuf();
  if (in.bad()) return fail("cannot read " + input);

  std::vector<std::uint8_t> image;
  std::map<std::string, std::uint32_t> labels;
  try {
    korvane::AssembledCartridge assembled =
        korvane::assemble_cartridge_with_labels(source.str(), options);
    image = std::move(assembled.image);
    labels = std::move(assembled.labels);
  } catch (const korvane::AssemblyError& e) {
    return fail(input + ": " + e.what());
  }

  // Opening truncates an existing image, so it waits until assembly has succeeded; a faulty source
  // leaves the old file alone.
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()),
            static_cast<std::streamsize>(image.size()));
  // close flushes the buffer, so a write that fails this late still shows in the check below.
  out.close();
  if (!out) return fail("cannot write " + output);
  // An empty path means that no ELF file was asked for. The image is already written and stays in
  // place if this part fails.
  if (!elf_output.empty()) {
    const std::vector<std::uint8_t> elf = korvane::symbol_elf(labels, options.size);
    std::ofstream elf_out(elf_output, std::ios::binary | std::ios::trunc);
    elf_out.write(reinterpret_cast<const char*>(elf.data()),
                  static_cast<std::streamsize>(elf.size()));
    elf_out.close();
    if (!elf_out) return fail("cannot write " + elf_output);
  }
  return 0;
}

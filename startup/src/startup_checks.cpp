/*
 * Loads a ROM and checks its header at start-up, turning failures into StartupError reports. Both
 * load_rom overloads go through load_reported, which adds the name and the text from
 * describe_error.
 */
#include "korvane/startup_checks.h"

#include <system_error>
#include <utility>

namespace korvane {

namespace {

template <typename Load>
Rom load_reported(const std::string& name, Load load) {
  try {
    return load();
  } catch (const std::exception& error) {
    throw StartupError("failed to load ROM " + name + ": " + describe_error(error));
  }
}

}  // namespace

std::string describe_error(const std::exception& error) {
  if (const auto* system_error = dynamic_cast<const std::system_error*>(&error)) {
    // The code's message alone is used, because what() may add context, such as a path, that the
    // report already gives.
    return system_error->code().message();
  }
  return error.what();
}

Rom load_rom(const std::string& path) {
  return load_reported(path, [&path] { return Rom::load(path); });
}

Rom load_rom(std::vector<std::uint8_t> bytes, const std::string& name) {
  // The bytes are moved only when the lambda runs, inside the try of load_reported.
  return load_reported(name, [&bytes] { return Rom::from_bytes(std::move(bytes)); });
}

void check_header(const Rom& rom) {
  // Only HeaderDecodeError is turned into a report; other exceptions pass through. The first text
  // that fails ends the check.
  const auto check = [](const char* field, auto decode) {
    try {
      decode();
    } catch (const HeaderDecodeError& error) {
      throw StartupError(std::string("failed to decode the ROM's ") + field + ": " + error.what());
    }
  };
  check("game name", [&rom] { return rom.name(); });
  check("maker code", [&rom] { return rom.maker_code(); });
  check("game code", [&rom] { return rom.game_code(); });
}

}  // namespace korvane

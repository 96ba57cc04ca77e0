/*
 * Turns a TOML configuration file into command-line style arguments and input bindings, and writes
 * a set of options out in the same format. On reading, the keys and controller tables are parsed
 * here into bindings, while other top-level keys become settings: an option with its values, plus
 * the places in the file they came from. Nothing here applies those settings; they are returned to
 * the caller. Mistakes in the file's text are thrown as ConfigError, starting with path, line and
 * column. The writer gives unset options an empty string, which the reader skips.
 */
#include "config_file.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "argparse.h"

namespace korvane {

namespace {

// Command-line options that make no sense in the file itself.
constexpr std::string_view kNotInFile[] = {"config", "print-config", "help", "version"};

std::string place_of(const std::filesystem::path& path, const toml::source_region& source) {
  return fmt::format("{}:{}:{}", path.string(), source.begin.line, source.begin.column);
}

// Being noreturn, it lets callers use a pointer straight after the null check that calls this.
[[noreturn]] void fail_at(const std::string& place, const std::string& message) {
  throw ConfigError(place + ": " + message);
}

// A string, or an array of strings, as a list.
std::vector<std::string> name_list(const toml::node& value, const std::string& place,
                                   std::string_view key) {
  std::vector<std::string> names;
  if (const auto* text = value.as_string()) {
    names.push_back(text->get());
  } else if (const auto* array = value.as_array()) {
    // An empty array gives an empty list, which leaves the action with no inputs at all. One item
    // that is not a string rejects the whole value.
    for (const toml::node& item : *array) {
      const auto* name = item.as_string();
      if (name == nullptr) fail_at(place, fmt::format("{}: expected names as strings", key));
      names.push_back(name->get());
    }
  } else {
    fail_at(place, fmt::format("{}: expected a name or a list of names", key));
  }
  return names;
}

// Replaces bindings action by action: an action named in the table loses its earlier inputs, and
// one not named keeps them. The parse function must report a bad name with std::invalid_argument,
// the only exception given a place in the file here.
template <typename Item, typename Parse>
void read_binding_table(const toml::table& table, const std::filesystem::path& path,
                        std::array<std::vector<Item>, kKeyCount>& bindings, Parse parse) {
  for (const auto& [key, value] : table) {
    const std::string place = place_of(path, key.source());
    const KeyAction* action = find_key_action(key.str());
    // An unknown action is reported at the key, a bad input name further down at the value.
    if (action == nullptr) fail_at(place, fmt::format("unknown button or hotkey '{}'", key.str()));
    std::vector<Item> items;
    for (const std::string& name : name_list(value, place_of(path, value.source()), key.str())) {
      try {
        items.push_back(parse(name));
      } catch (const std::invalid_argument& error) {
        fail_at(place_of(path, value.source()), fmt::format("{}: {}", key.str(), error.what()));
      }
    }
    // The slot is chosen by the action's key value, the same index format_config uses. It is
    // assigned only after every name has parsed.
    bindings[static_cast<std::size_t>(action->key)] = std::move(items);
  }
}

// A TOML string with the escapes the format needs.
std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Two items named A and B give ["A", "B"], and no items give [], which name_list reads back as an
// empty list.
template <typename Item, typename Name>
std::string name_array(const std::vector<Item>& items, Name name) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += (i == 0 ? "" : ", ") + toml_string(name(items[i]));
  }
  return out + "]";
}

}  // namespace

// A variable that is set but empty counts as unset. The path is only put together, so the file
// need not exist; with neither variable there is no default.
std::optional<std::filesystem::path> default_config_path() {
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  if (config_home != nullptr && *config_home != '\0') {
    return std::filesystem::path(config_home) / "korvane" / "config.toml";
  }
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    return std::filesystem::path(home) / ".config" / "korvane" / "config.toml";
  }
  return std::nullopt;
}

ConfigFile read_config_file(const std::filesystem::path& path, const InputBindings& bindings) {
  std::ifstream file(path, std::ios::binary);
  std::string contents;
  if (file) contents.assign(std::istreambuf_iterator<char>(file), {});
  // A file that cannot be opened and a read that breaks off both end here. An empty file passes
  // and gives no settings.
  if (!file.is_open() || file.bad()) {
    throw ConfigError(
        fmt::format("cannot read configuration file {}: {}", path.string(), std::strerror(errno)));
  }
  toml::table root;
  try {
    // TOML forbids defining a key twice, so a duplicate fails here as a parse error and the loop
    // below sees each name once.
    root = toml::parse(contents, path.string());
  } catch (const toml::parse_error& error) {
    fail_at(place_of(path, error.source()), std::string(error.description()));
  }

  // Starts from the caller's bindings, so a file without the two tables returns them unchanged.
  ConfigFile config{{}, bindings};
  // toml++ keeps a table sorted by key, so the settings come out in that order rather than in the
  // order of the file.
  for (const auto& [key, value] : root) {
    const std::string name(key.str());
    const std::string place = place_of(path, key.source());
    if (name == "keys" || name == "controller") {
      const toml::table* table = value.as_table();
      if (table == nullptr) fail_at(place, name + ": expected a table");
      if (name == "keys") {
        read_binding_table(*table, path, config.bindings.keys, parse_scancode);
      } else {
        read_binding_table(*table, path, config.bindings.controller, parse_controller_input);
      }
      continue;
    }
    // Only the excluded names are refused. A name that is no option at all is not noticed here and
    // is returned as a setting like the others.
    for (const std::string_view excluded : kNotInFile) {
      if (name == excluded) fail_at(place, fmt::format("'{}' cannot be set in the file", name));
    }
    ConfigSetting setting{name, {}, place, place_of(path, value.source())};
    const std::string option = "--" + name;
    if (const auto* text = value.as_string()) {
      // An empty string adds no setting, just as if the key were absent.
      if (text->get().empty()) continue;
      setting.arguments = {option, text->get()};
    } else if (const auto* integer = value.as_integer()) {
      setting.arguments = {option, std::to_string(integer->get())};
    } else if (const auto* boolean = value.as_boolean()) {
      // A boolean is joined to its option as one argument, --mute=false, where strings and
      // integers follow as an argument of their own.
      setting.arguments = {option + (boolean->get() ? "=true" : "=false")};
    } else if (const auto* array = value.as_array()) {
      // An option of several values, such as save-state-at = [FRAME, "FILE"].
      if (array->empty()) continue;
      // The items follow the option in order: [600, "a.state"] under save-state-at gives
      // --save-state-at, 600, a.state. Empty strings inside an array are kept, unlike one standing
      // alone.
      setting.arguments = {option};
      for (const toml::node& item : *array) {
        if (const auto* item_text = item.as_string()) {
          setting.arguments.push_back(item_text->get());
        } else if (const auto* item_integer = item.as_integer()) {
          setting.arguments.push_back(std::to_string(item_integer->get()));
        } else {
          fail_at(place_of(path, item.source()), name + ": expected strings or whole numbers");
        }
      }
    } else {
      // Floating-point numbers, dates and tables other than the two above end here.
      fail_at(setting.place,
              name + ": expected a string, a whole number, true/false or a list of values");
    }
    config.settings.push_back(std::move(setting));
  }
  return config;
}

std::string format_config(const Options& options) {
  const FrontendOptions& f = options.frontend;
  // Generic because it serves optionals of different types; what they hold only has to convert to
  // std::string.
  const auto text = [](const auto& value) {
    return value ? toml_string(std::string(*value)) : std::string("\"\"");
  };
  const auto flag = [](bool value) { return value ? "true" : "false"; };
  std::string out =
      "# Korvane's configuration (korvane --print-config). Every key is a command-line option\n"
      "# without its dashes; the command line wins. An empty string leaves an option unset.\n";
  out += fmt::format("sram = {}\n", text(options.sram_path));
  out += fmt::format("headless = {}\n", flag(f.headless));
  // TOML has no null, so an unset number is written as an empty string, although a set one is a
  // bare integer.
  out += fmt::format("frames = {}\n", f.frames ? std::to_string(*f.frames) : "\"\"");
  out += fmt::format("screenshot = {}\n", text(f.screenshot));
  out += fmt::format("eyes = {}\n", text(f.eyes));
  out += fmt::format("audio-out = {}\n", text(f.audio_out));
  out += fmt::format("input = {}\n", text(f.input_script));
  out += fmt::format("stats = {}\n", flag(f.stats));
  out += fmt::format("stats-detail = {}\n", flag(f.stats_detail));
  out += fmt::format("debug = {}\n", flag(f.debug));
  out += fmt::format("exact = {}\n", flag(f.exact));
  out += fmt::format("symbols = {}\n", text(f.symbols));
  out += fmt::format("trace = {}\n", text(f.trace));
  out += fmt::format("trace-limit = {}\n", f.trace_limit ? std::to_string(*f.trace_limit) : "\"\"");
  out += fmt::format("profile = {}\n", text(f.profile));
  out += fmt::format("load-state = {}\n", text(f.load_state));
  // The frame alone decides whether the pair is written; the file name is used only along with it.
  out += fmt::format("save-state-at = {}\n",
                     f.save_state_at_frame ? fmt::format("[{}, {}]", *f.save_state_at_frame,
                                                         toml_string(f.save_state_at_file.string()))
                                           : "\"\"");
  const auto number = [](const std::optional<std::uint64_t>& value) {
    return value ? std::to_string(*value) : std::string("\"\"");
  };
  out += fmt::format("rewind-seconds = {}\n", number(f.rewind_seconds));
  out += fmt::format("rewind-mb = {}\n", number(f.rewind_mb));
  out += fmt::format("no-rewind = {}\n", flag(f.no_rewind));
  out += fmt::format("record = {}\n", text(f.record_movie));
  out += fmt::format("play = {}\n", text(f.play_movie));
  // Every choice but None is written as device.
  out += fmt::format("audio = {}\n", f.audio == AudioChoice::None ? "\"none\"" : "\"device\"");
  out += fmt::format("volume = {}\n", f.volume_percent);
  out += fmt::format("mute = {}\n", flag(f.mute));
  out += fmt::format("display = {}\n", toml_string(display_mode_name(f.display.mode)));
  out +=
      fmt::format("anaglyph-colors = {}\n",
                  toml_string(format_anaglyph_colors(f.display.left_color, f.display.right_color)));
  out += fmt::format("palette = {}\n", toml_string(format_palette(f.display.palette)));
  out += fmt::format("sbs-gap = {}\n", f.display.gap);
  out += fmt::format("swap-eyes = {}\n", flag(f.display.swap_eyes));
  out += fmt::format("scale = {}\n", f.scale);
  out += fmt::format("smooth = {}\n", flag(f.smooth));
  out += fmt::format("fullscreen = {}\n", flag(f.fullscreen));
  out += fmt::format("speed = {}\n", f.speed);

  // In TOML, keys after a table header belong to that table, so all plain options must be written
  // above this point. One added below would be read as a button or hotkey name.
  out += "\n# Keys by their place on a US keyboard (SDL's key names).\n[keys]\n";
  for (const KeyAction& action : kKeyActions) {
    // An action without inputs is still written, as [], so reading the output back clears it
    // instead of leaving the caller's bindings in place.
    out += fmt::format(
        "{} = {}  # {}\n", action.name,
        name_array(f.bindings.keys[static_cast<std::size_t>(action.key)], scancode_name),
        action.meaning);
  }
  out += "\n# Game controller buttons and axis halves (SDL's names).\n[controller]\n";
  for (const KeyAction& action : kKeyActions) {
    out += fmt::format("{} = {}\n", action.name,
                       name_array(f.bindings.controller[static_cast<std::size_t>(action.key)],
                                  controller_input_name));
  }
  return out;
}

}  // namespace korvane

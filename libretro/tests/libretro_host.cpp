/*
 * Drives one libretro core through its C entry points and keeps what comes back in public members
 * that tests inspect. The constructor opens the library, looks up the entry points and registers
 * the static callbacks; after that, load, run and unload call into the core, which calls back into
 * HostCallbacks. Those callbacks have no user pointer, so they find their host through active,
 * which limits a process to one live host. Options flow the other way: set_option stores a value
 * and raises a flag, and the core picks both up through environment calls.
 */
#include "libretro_host.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace korvane::testing {

namespace {
// The callbacks are plain functions: they reach the one host that is alive through this.
LibretroHost* active = nullptr;

// A null address counts as a missing symbol and throws, so callers can use the result without
// checking it.
void* symbol(void* library, const char* name) {
  void* address = ::dlsym(library, name);
  if (address == nullptr) throw std::runtime_error(std::string("the core lacks ") + name);
  return address;
}

// Function is deduced from the pointer passed in, so the declared type of that pointer is the only
// statement of the entry point's signature; dlsym cannot check it.
template <typename Function>
void resolve(void* library, Function*& to, const char* name) {
  to = reinterpret_cast<Function*>(symbol(library, name));
}
}  // namespace

struct HostCallbacks {
  static void log(retro_log_level level, const char* format, ...) {
    // vsnprintf cuts longer messages to 4095 characters plus the terminator.
    char text[4096];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    // Trailing newlines are dropped so that tests can compare the bare text.
    std::string line(text);
    while (!line.empty() && line.back() == '\n') line.pop_back();
    active->log.push_back({level, line});
  }

  static void record_option(const char* key, const char* default_value,
                            const retro_core_option_value* values) {
    // A null default is recorded as an empty string, because std::string must not be built from a
    // null pointer.
    RecordedOption option{key, default_value != nullptr ? default_value : "", {}};
    // The value list has no count; an entry with a null value ends it.
    for (; values->value != nullptr; ++values) option.values.emplace_back(values->value);
    active->options.push_back(std::move(option));
  }

  // The return value tells the core whether the command is supported; anything not listed gets
  // false, and data is then left untouched.
  static bool environment(unsigned command, void* data) {
    LibretroHost& host = *active;
    switch (command) {
      case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
        static_cast<retro_log_callback*>(data)->log = &HostCallbacks::log;
        return true;
      case RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION:
        // Version 0 plays a front end that does not know the query at all, which differs from
        // answering true with the number 0.
        if (host.core_options_version_ == 0) return false;
        *static_cast<unsigned*>(data) = host.core_options_version_;
        return true;
      case RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2: {
        if (host.core_options_version_ < 2) return false;
        // A new declaration replaces the earlier one instead of adding to it.
        host.options.clear();
        const auto* options = static_cast<const retro_core_options_v2*>(data);
        for (const auto* definition = options->definitions; definition->key != nullptr;
             ++definition) {
          record_option(definition->key, definition->default_value, definition->values);
        }
        return true;
      }
      case RETRO_ENVIRONMENT_SET_VARIABLES: {
        host.options.clear();
        host.options_from_variables = true;
        for (const auto* variable = static_cast<const retro_variable*>(data);
             variable->key != nullptr; ++variable) {
          // "Label; first|second|...": the first value is the default.
          const std::string text = variable->value;
          RecordedOption option{variable->key, "", {}};
          // For "Speed; slow|fast" the separator is found at 5, so values start at 7: the first
          // bar is at 11 and gives "slow", then "fast" runs to the end. Without a separator the
          // whole text is read as values.
          std::size_t at = text.find("; ");
          at = at == std::string::npos ? 0 : at + 2;
          // The test is <= so that an empty tail still gives one value: "a|" yields "a" and "".
          // The loop therefore runs at least once, which front() below relies on.
          while (at <= text.size()) {
            const std::size_t bar = text.find('|', at);
            // For the last value bar is npos; the huge length this gives is clamped by substr to
            // the end of the text.
            option.values.push_back(text.substr(at, bar - at));
            if (bar == std::string::npos) break;
            at = bar + 1;
          }
          option.default_value = option.values.front();
          host.options.push_back(std::move(option));
        }
        return true;
      }
      case RETRO_ENVIRONMENT_GET_VARIABLE: {
        auto* variable = static_cast<retro_variable*>(data);
        // A value set by the test wins over the declared default, and it is returned even if the
        // core never declared that key.
        if (const auto found = host.variables.find(variable->key); found != host.variables.end()) {
          // The core gets a pointer into the host's own string, so it holds only until that option
          // is set again.
          variable->value = found->second.c_str();
          return true;
        }
        for (const RecordedOption& option : host.options) {
          if (option.key == variable->key) {
            variable->value = option.default_value.c_str();
            return true;
          }
        }
        variable->value = nullptr;
        return false;
      }
      // Reading the flag clears it: several set_option calls before the core asks are reported as
      // one update, and the next query answers false.
      case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
        *static_cast<bool*>(data) = std::exchange(host.variables_updated, false);
        return true;
      case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
        host.pixel_format = *static_cast<const unsigned*>(data);
        return true;
      case RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS: {
        std::vector<std::string> descriptions;
        // The descriptor array ends at the first null description.
        for (const auto* descriptor = static_cast<const retro_input_descriptor*>(data);
             descriptor->description != nullptr; ++descriptor) {
          descriptions.emplace_back(descriptor->description);
        }
        host.descriptor_sets.push_back(std::move(descriptions));
        return true;
      }
      // Allows the core to pass null picture data for a repeated frame, which video_refresh
      // counts.
      case RETRO_ENVIRONMENT_GET_CAN_DUPE:
        *static_cast<bool*>(data) = true;
        return true;
      case RETRO_ENVIRONMENT_SET_MESSAGE:
        host.messages.emplace_back(static_cast<const retro_message*>(data)->msg);
        return true;
      case RETRO_ENVIRONMENT_SET_GEOMETRY:
        host.geometries.push_back(*static_cast<const retro_game_geometry*>(data));
        return true;
      case RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME:
      case RETRO_ENVIRONMENT_SET_CONTROLLER_INFO:
        return true;
      default:
        return false;
    }
  }

  static void video_refresh(const void* data, unsigned width, unsigned height, std::size_t pitch) {
    LibretroHost& host = *active;
    ++host.video_calls;
    // Null data means the previous frame is shown again, so the recorded picture stays as it is.
    if (data == nullptr) {
      ++host.duplicated_frames;
      return;
    }
    Picture picture{width, height, std::vector<std::uint32_t>(std::size_t{width} * height)};
    // pitch is the distance between source rows in bytes and may exceed the visible row. With
    // width 384 and pitch 2048, each row copies 1536 bytes and skips 512, leaving the recorded
    // pixels tightly packed.
    for (unsigned y = 0; y < height; ++y) {
      std::memcpy(picture.pixels.data() + std::size_t{y} * width,
                  static_cast<const std::uint8_t*>(data) + y * pitch, width * 4);
    }
    host.picture = std::move(picture);
  }

  // A single sample pair is recorded as a batch of one frame, so the sum of audio_batches stays
  // half the size of audio.
  static void audio_sample(std::int16_t left, std::int16_t right) {
    active->audio.push_back(left);
    active->audio.push_back(right);
    active->audio_batches.push_back(1);
  }

  static std::size_t audio_sample_batch(const std::int16_t* data, std::size_t frames) {
    // A frame is one left and one right sample, hence two values per frame.
    active->audio.insert(active->audio.end(), data, data + 2 * frames);
    active->audio_batches.push_back(frames);
    // Tells the core that the whole batch was consumed.
    return frames;
  }

  static void input_poll() {}

  static std::int16_t input_state(unsigned port, unsigned device, unsigned index, unsigned id) {
    // Other ports, and a host without an input function, read as nothing pressed.
    if (port != 0 || !active->input) return 0;
    return active->input(device, index, id);
  }
};

LibretroHost::LibretroHost(unsigned core_options_version)
    : core_options_version_(core_options_version) {
  if (active != nullptr) throw std::logic_error("one host at a time");
  // Must be set before the core is called, since it may issue environment calls from within
  // retro_set_environment or retro_init.
  active = this;
  // RTLD_NOW makes unresolved references fail here rather than in the middle of a test; RTLD_LOCAL
  // keeps the core's symbols out of later lookups by other libraries.
  library_ = ::dlopen(KORVANE_LIBRETRO_CORE, RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + ::dlerror());

  void (*set_environment)(retro_environment_t);
  void (*init)();
  void (*set_video_refresh)(retro_video_refresh_t);
  void (*set_audio_sample)(retro_audio_sample_t);
  void (*set_audio_sample_batch)(retro_audio_sample_batch_t);
  void (*set_input_poll)(retro_input_poll_t);
  void (*set_input_state)(retro_input_state_t);
  // Every entry point is looked up before the first call into the core, so an incomplete core is
  // rejected before it has started.
  resolve(library_, set_environment, "retro_set_environment");
  resolve(library_, init, "retro_init");
  resolve(library_, set_video_refresh, "retro_set_video_refresh");
  resolve(library_, set_audio_sample, "retro_set_audio_sample");
  resolve(library_, set_audio_sample_batch, "retro_set_audio_sample_batch");
  resolve(library_, set_input_poll, "retro_set_input_poll");
  resolve(library_, set_input_state, "retro_set_input_state");
  resolve(library_, api_.api_version, "retro_api_version");
  resolve(library_, api_.get_system_info, "retro_get_system_info");
  resolve(library_, api_.get_system_av_info, "retro_get_system_av_info");
  resolve(library_, api_.run, "retro_run");
  resolve(library_, api_.get_memory_data, "retro_get_memory_data");
  resolve(library_, api_.get_memory_size, "retro_get_memory_size");
  resolve(library_, api_.serialize_size, "retro_serialize_size");
  resolve(library_, api_.serialize, "retro_serialize");
  resolve(library_, api_.unserialize, "retro_unserialize");
  resolve(library_, load_game_, "retro_load_game");
  resolve(library_, unload_game_, "retro_unload_game");
  resolve(library_, deinit_, "retro_deinit");
  resolve(library_, reset_, "retro_reset");

  // libretro requires the environment callback before retro_init; the others must be in place
  // before the first retro_run.
  set_environment(&HostCallbacks::environment);
  init();
  set_video_refresh(&HostCallbacks::video_refresh);
  set_audio_sample(&HostCallbacks::audio_sample);
  set_audio_sample_batch(&HostCallbacks::audio_sample_batch);
  set_input_poll(&HostCallbacks::input_poll);
  set_input_state(&HostCallbacks::input_state);
}

// The order matters: the game is unloaded before the core is shut down, and the library is closed
// only after the last call into it. active is cleared at the end because the core may still log
// while shutting down.
LibretroHost::~LibretroHost() {
  unload();
  deinit_();
  ::dlclose(library_);
  active = nullptr;
}

bool LibretroHost::load(const std::vector<std::uint8_t>& rom, const std::string& path) {
  // The bytes and the path are kept as members so that the pointers in game outlive this call, for
  // a core that goes on reading them while the game runs.
  rom_ = rom;
  path_ = path;
  const retro_game_info game{path_.c_str(), rom_.data(), rom_.size(), nullptr};
  loaded_ = load_game_(&game);
  return loaded_;
}

bool LibretroHost::load_path(const std::string& path) {
  path_ = path;
  // Null data with size 0 leaves the path as the core's only source for the game.
  const retro_game_info game{path_.c_str(), nullptr, 0, nullptr};
  loaded_ = load_game_(&game);
  return loaded_;
}

void LibretroHost::run(unsigned frames) {
  // Each call emulates one frame; the callbacks fill the recorded members before it returns.
  for (unsigned i = 0; i < frames; ++i) api_.run();
}

void LibretroHost::reset() {
  reset_();
}

void LibretroHost::unload() {
  // loaded_ makes a second call harmless, so a test may unload by itself before the destructor
  // does; after a failed load nothing is unloaded.
  if (loaded_) unload_game_();
  loaded_ = false;
}

std::uint8_t* LibretroHost::memory(unsigned id) {
  return static_cast<std::uint8_t*>(api_.get_memory_data(id));
}

std::size_t LibretroHost::memory_size(unsigned id) {
  return api_.get_memory_size(id);
}

std::vector<std::uint8_t> LibretroHost::memory_bytes(unsigned id) {
  const std::uint8_t* data = memory(id);
  if (data == nullptr) return {};
  // Returns a copy, which later frames do not change, unlike the pointer from memory().
  return {data, data + memory_size(id)};
}

void LibretroHost::set_option(const std::string& key, const std::string& value) {
  // The core notices nothing until it next asks for updates and reads the variable again.
  variables[key] = value;
  variables_updated = true;
}

bool LibretroHost::errors_logged() const {
  // The log gathers entries from construction on, so an error during start-up counts as well.
  for (const LogEntry& entry : log) {
    if (entry.level == RETRO_LOG_ERROR) return true;
  }
  return false;
}

}  // namespace korvane::testing

// The libretro API: the entry points a front end calls, over one LibretroCore per loaded game.
// The API is a set of plain functions, so the front end's callbacks and the game live in this
// file's one Session. No exception leaves an entry point: a front end could not catch it.

#include <libretro-common/libretro.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core_options.h"
#include "korvane/fatal_error.h"
#include "korvane/snapshot.h"
#include "libretro_core.h"
#include "retropad.h"

namespace korvane::libretro {
namespace {

// The callbacks stay here while games come and go. A null core means that no game is loaded, which
// the entry points using it test first.
struct Session {
  retro_environment_t environment = nullptr;
  retro_video_refresh_t video_refresh = nullptr;
  retro_audio_sample_t audio_sample = nullptr;
  retro_audio_sample_batch_t audio_sample_batch = nullptr;
  retro_input_poll_t input_poll = nullptr;
  retro_input_state_t input_state = nullptr;
  retro_log_printf_t log = nullptr;
  // Asked anew at each load. When true, run() may pass a null picture to have the last one shown
  // again.
  bool can_dupe = false;
  std::unique_ptr<LibretroCore> core;
  // The option tables handed to the front end; it may keep pointers into them.
  std::vector<retro_core_option_v2_definition> option_definitions;
  // These entries point into legacy_texts and into the keys of the option definitions, so neither
  // may change while the front end can still read them.
  std::vector<retro_variable> legacy_variables;
  std::vector<std::string> legacy_texts;
};

Session session;

void log(retro_log_level level, const std::string& message) {
  if (session.log != nullptr) {
    // The message goes through "%s" and is never the format itself, so a percent sign in a path or
    // an error text is printed as it is.
    session.log(level, "[Korvane] %s\n", message.c_str());
  } else {
    std::fprintf(stderr, "[Korvane] %s\n", message.c_str());
  }
}

bool environment(unsigned command, void* data) {
  // With no callback set the answer is false, the same as for a command the front end refuses, so
  // callers need only one test.
  return session.environment != nullptr && session.environment(command, data);
}

void show_message(const std::string& text) {
  // The message stays for 600 frames, which is 12 seconds at the core's 50 frames a second.
  retro_message message{text.c_str(), 600};
  environment(RETRO_ENVIRONMENT_SET_MESSAGE, &message);
}

// Core options in the newest form the front end knows: version 2 with descriptions, or the
// original list of "Label; value1|value2" variables.
void declare_options() {
  const auto& definitions = option_definitions();
  unsigned version = 0;
  // A front end that does not know this query counts as version 0 and gets the variable list
  // below.
  if (!environment(RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION, &version)) version = 0;
  if (version >= 2) {
    // The one extra entry stays zeroed and ends the table. Zeroing the rest also leaves null
    // pointers behind the last value of each option, which end its value list.
    session.option_definitions.assign(definitions.size() + 1, retro_core_option_v2_definition{});
    for (std::size_t i = 0; i < definitions.size(); ++i) {
      const OptionDefinition& from = definitions[i];
      retro_core_option_v2_definition& to = session.option_definitions[i];
      to.key = from.key.c_str();
      to.desc = from.label.c_str();
      to.info = from.info.c_str();
      // Stops one short of the array's capacity, so a terminating empty slot remains however many
      // values an option has.
      for (std::size_t v = 0; v < from.values.size() && v + 1 < RETRO_NUM_CORE_OPTION_VALUES_MAX;
           ++v) {
        to.values[v] = {from.values[v].value.c_str(), from.values[v].label.c_str()};
      }
      to.default_value = from.default_value.c_str();
    }
    retro_core_options_v2 options{nullptr, session.option_definitions.data()};
    // Only success ends here; a front end that reports version 2 but refuses the table still gets
    // the older list.
    if (environment(RETRO_ENVIRONMENT_SET_CORE_OPTIONS_V2, &options)) return;
  }
  // The first value listed is the default.
  session.legacy_texts.clear();
  // The default is written first and then skipped in the loop, so it appears once wherever it
  // stands among the values. The gap option becomes "Side-by-side gap; 0|8|16|32|64".
  for (const OptionDefinition& definition : definitions) {
    std::string text = definition.label + "; " + definition.default_value;
    for (const OptionValue& value : definition.values) {
      if (value.value != definition.default_value) text += "|" + value.value;
    }
    session.legacy_texts.push_back(std::move(text));
  }
  session.legacy_variables.clear();
  // Runs only after all the texts are in place: a push_back that grew legacy_texts could move the
  // strings and leave pointers taken earlier dangling.
  for (std::size_t i = 0; i < definitions.size(); ++i) {
    session.legacy_variables.push_back(
        {definitions[i].key.c_str(), session.legacy_texts[i].c_str()});
  }
  // A pair of nulls marks the end of the list.
  session.legacy_variables.push_back({nullptr, nullptr});
  environment(RETRO_ENVIRONMENT_SET_VARIABLES, session.legacy_variables.data());
}

CoreSettings current_settings() {
  return read_settings([](const char* key) -> const char* {
    retro_variable variable{key, nullptr};
    // A refused query and a key without a value both come out as null, which read_settings takes
    // as the default.
    return environment(RETRO_ENVIRONMENT_GET_VARIABLE, &variable) ? variable.value : nullptr;
  });
}

// Called at load and again when the source of the right pad changes, so that the button names the
// front end shows follow the mapping in use.
void declare_input(RightPadSource right_pad) {
  std::vector<retro_input_descriptor> descriptors = input_descriptors(right_pad);
  environment(RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS, descriptors.data());
}

retro_game_geometry geometry(unsigned width) {
  retro_game_geometry geometry{};
  geometry.base_width = width;
  geometry.base_height = LibretroCore::kHeight;
  // The maximum covers the widest choice from the start, so a later switch to side by side changes
  // only the base size, which SET_GEOMETRY allows, and the maximum never has to grow.
  geometry.max_width = static_cast<unsigned>(widest_picture());
  geometry.max_height = LibretroCore::kHeight;
  // Width over height treats the pixels as square.
  geometry.aspect_ratio = static_cast<float>(width) / static_cast<float>(LibretroCore::kHeight);
  return geometry;
}

// Returns whether the options changed.
bool apply_changed_options() {
  bool updated = false;
  if (!environment(RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, &updated) || !updated) return false;
  const CoreSettings settings = current_settings();
  LibretroCore& core = *session.core;
  // Compared before set_settings, which overwrites the old settings. The width is saved ahead of
  // that call for the same reason.
  if (settings.right_pad != core.settings().right_pad) {
    declare_input(settings.right_pad);
  }
  const unsigned width = core.picture_width();
  core.set_settings(settings);
  // The front end hears of a new geometry only when the width really changed; a new palette or
  // colour pair leaves it alone.
  if (core.picture_width() != width) {
    retro_game_geometry changed = geometry(core.picture_width());
    environment(RETRO_ENVIRONMENT_SET_GEOMETRY, &changed);
  }
  return true;
}

GamePad poll_game_pad() {
  // Polling comes first because the input_state reads that follow return what the last poll
  // gathered. Port 0 is the one port read.
  session.input_poll();
  return read_game_pad([](unsigned device, unsigned index,
                          unsigned id) { return session.input_state(0, device, index, id); },
                       session.core->settings().right_pad);
}

// `frames` counts left and right pairs, so `samples` holds twice as many values. The batch
// callback is preferred, the single-sample one serves when it is missing, and with neither the
// sound is dropped.
void hand_over_audio(const std::int16_t* samples, std::size_t frames) {
  if (session.audio_sample_batch == nullptr) {
    if (session.audio_sample == nullptr) return;
    for (std::size_t frame = 0; frame < frames; ++frame) {
      session.audio_sample(samples[2 * frame], samples[2 * frame + 1]);
    }
    return;
  }
  // A front end may take a batch in parts; one that takes nothing gets no more.
  while (frames > 0) {
    const std::size_t taken = session.audio_sample_batch(samples, frames);
    if (taken == 0) break;
    // The min keeps the unsigned count from wrapping if the callback reports more than it was
    // offered; the loop then ends.
    frames -= std::min(taken, frames);
    samples += 2 * taken;
  }
}

bool load(const retro_game_info* game) {
  unsigned format = RETRO_PIXEL_FORMAT_XRGB8888;
  // The pictures are made of 32-bit 0x00RRGGBB words and there is no conversion to another format,
  // so a refusal here fails the load.
  if (!environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format)) {
    log(RETRO_LOG_ERROR, "the front end cannot show XRGB8888 pictures");
    return false;
  }
  const CoreSettings settings = current_settings();
  const std::string name = game->path != nullptr ? game->path : "(content)";
  if (game->data == nullptr && game->path != nullptr) {
    // A front end that reads no content for a core that needs no full path gives the path.
    session.core = LibretroCore::load(std::string(game->path), settings);
  } else {
    const auto* bytes = static_cast<const std::uint8_t*>(game->data);
    // The content is copied, so the core does not depend on the front end's buffer after this
    // call. With neither data nor a path an empty image is passed on.
    session.core =
        LibretroCore::load(bytes != nullptr ? std::vector<std::uint8_t>(bytes, bytes + game->size)
                                            : std::vector<std::uint8_t>(),
                           name, settings);
  }
  // Reached only once a core exists: an exception from the load above leaves through guarded, with
  // session.core still empty.
  declare_input(settings.right_pad);
  if (!environment(RETRO_ENVIRONMENT_GET_CAN_DUPE, &session.can_dupe)) session.can_dupe = false;
  // The state holds only the SRAM pages in use, so its size grows (seldom) with them.
  std::uint64_t quirks = RETRO_SERIALIZATION_QUIRK_CORE_VARIABLE_SIZE;
  environment(RETRO_ENVIRONMENT_SET_SERIALIZATION_QUIRKS, &quirks);
  return true;
}

// Applies changed options, runs one frame, then hands over picture and sound. The options come
// first so that the pad mapping, width and geometry are already the new ones when the frame runs
// and is shown.
void run() {
  // New options show the last picture again in the new settings.
  const bool options_changed = apply_changed_options();
  LibretroCore& core = *session.core;
  bool new_picture = false;
  try {
    // A FatalError is caught here and not left to guarded, so that the video and audio callbacks
    // are still served in this frame. The stopped core returns false from then on instead of
    // throwing, so the message is not repeated every frame.
    new_picture = core.run_frame(poll_game_pad());
  } catch (const FatalError& error) {
    log(RETRO_LOG_ERROR, std::string("the console stopped: ") + error.what());
    show_message(std::string("Korvane: the console stopped: ") + error.what());
  }
  const unsigned width = core.picture_width();
  // A null picture is sent only if the machine gave none, the options are unchanged and the front
  // end can repeat one. Otherwise the newest picture is sent again in full.
  const bool same_picture = !new_picture && !options_changed && session.can_dupe;
  const void* picture = same_picture ? nullptr : core.picture().data();
  // The last argument is the length of a row in bytes, four for each pixel.
  session.video_refresh(picture, width, LibretroCore::kHeight, width * sizeof(std::uint32_t));
  hand_over_audio(core.audio().data(), core.audio().size() / 2);
}

// Runs an entry point's work; an exception that got this far is logged instead of ending the
// front end's process.
template <typename Work>
auto guarded(const char* entry, auto failed, Work work) {
  try {
    return work();
  } catch (const std::exception& error) {
    log(RETRO_LOG_ERROR, error.what());
  } catch (...) {
    log(RETRO_LOG_ERROR, std::string(entry) + " failed");
  }
  return failed;
}

}  // namespace
}  // namespace korvane::libretro

using korvane::libretro::LibretroCore;
using korvane::libretro::session;

extern "C" {

RETRO_API unsigned retro_api_version(void) {
  return RETRO_API_VERSION;
}

RETRO_API void retro_set_environment(retro_environment_t callback) {
  // The callback must be stored first, as each request below goes through it. The log follows, so
  // that trouble with the options can already be reported.
  session.environment = callback;
  retro_log_callback logging{};
  session.log = korvane::libretro::environment(RETRO_ENVIRONMENT_GET_LOG_INTERFACE, &logging)
                    ? logging.log
                    : nullptr;
  bool no_game = false;
  korvane::libretro::environment(RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME, &no_game);
  // Static, so that the tables outlive this call; the zeroed second port entry ends the list.
  static const retro_controller_description kPads[] = {{"RetroPad", RETRO_DEVICE_JOYPAD}};
  static const retro_controller_info kPorts[] = {{kPads, 1}, {nullptr, 0}};
  korvane::libretro::environment(RETRO_ENVIRONMENT_SET_CONTROLLER_INFO,
                                 const_cast<retro_controller_info*>(kPorts));
  korvane::libretro::guarded("retro_set_environment", 0, [] {
    korvane::libretro::declare_options();
    return 0;
  });
}

RETRO_API void retro_set_video_refresh(retro_video_refresh_t callback) {
  session.video_refresh = callback;
}
RETRO_API void retro_set_audio_sample(retro_audio_sample_t callback) {
  session.audio_sample = callback;
}
RETRO_API void retro_set_audio_sample_batch(retro_audio_sample_batch_t callback) {
  session.audio_sample_batch = callback;
}
RETRO_API void retro_set_input_poll(retro_input_poll_t callback) {
  session.input_poll = callback;
}
RETRO_API void retro_set_input_state(retro_input_state_t callback) {
  session.input_state = callback;
}

RETRO_API void retro_init(void) {}
RETRO_API void retro_deinit(void) {
  session.core.reset();
}

RETRO_API void retro_get_system_info(retro_system_info* info) {
  *info = retro_system_info{};
  info->library_name = "Korvane";
  info->library_version = KORVANE_VERSION;
  info->valid_extensions = "vb|vboy";
  // Asks for the content in memory; load() still accepts a path alone.
  info->need_fullpath = false;
  info->block_extract = false;
}

RETRO_API void retro_get_system_av_info(retro_system_av_info* info) {
  *info = retro_system_av_info{};
  // Without a game the width comes from the current options, so it matches what a game loaded now
  // would give.
  const unsigned width = session.core ? session.core->picture_width()
                                      : static_cast<unsigned>(korvane::picture_width(
                                            korvane::libretro::current_settings().display));
  info->geometry = korvane::libretro::geometry(width);
  info->timing.fps = LibretroCore::kFramesPerSecond;
  info->timing.sample_rate = LibretroCore::kSampleRate;
}

RETRO_API void retro_set_controller_port_device(unsigned, unsigned) {}

RETRO_API void retro_reset(void) {
  if (session.core) session.core->reset();
}

RETRO_API void retro_run(void) {
  if (!session.core) return;
  korvane::libretro::guarded("retro_run", 0, [] {
    korvane::libretro::run();
    return 0;
  });
}

RETRO_API size_t retro_serialize_size(void) {
  // Size 0 tells the front end that there is no state to save.
  if (!session.core) return 0;
  return korvane::libretro::guarded("retro_serialize_size", std::size_t{0},
                                    [] { return session.core->state_size(); });
}

RETRO_API bool retro_serialize(void* data, size_t size) {
  if (!session.core || data == nullptr) return false;
  return korvane::libretro::guarded("retro_serialize", false, [data, size] {
    return session.core->save_state({static_cast<std::uint8_t*>(data), size});
  });
}

RETRO_API bool retro_unserialize(const void* data, size_t size) {
  if (!session.core || data == nullptr) return false;
  return korvane::libretro::guarded("retro_unserialize", false, [data, size] {
    try {
      session.core->load_state({static_cast<const std::uint8_t*>(data), size});
      // Reached only if load_state did not throw. A refused state is logged with its reason here,
      // while other exceptions go on to guarded.
      return true;
    } catch (const korvane::SnapshotError& error) {
      korvane::libretro::log(RETRO_LOG_ERROR,
                             std::string("refusing the save state: ") + error.what());
      return false;
    }
  });
}

RETRO_API void retro_cheat_reset(void) {}
RETRO_API void retro_cheat_set(unsigned, bool, const char*) {}

RETRO_API bool retro_load_game(const retro_game_info* game) {
  // The old game goes before the new one is looked at, so after a failed load no game is left
  // running.
  session.core.reset();
  if (game == nullptr) {
    korvane::libretro::log(RETRO_LOG_ERROR, "no game was given");
    return false;
  }
  return korvane::libretro::guarded("retro_load_game", false,
                                    [game] { return korvane::libretro::load(game); });
}

RETRO_API bool retro_load_game_special(unsigned, const retro_game_info*, size_t) {
  return false;
}

RETRO_API void retro_unload_game(void) {
  session.core.reset();
}

RETRO_API unsigned retro_get_region(void) {
  return RETRO_REGION_NTSC;
}

RETRO_API void* retro_get_memory_data(unsigned id) {
  // Without a game there is no window to point at, and retro_get_memory_size gives 0 to match.
  if (!session.core) return nullptr;
  switch (id) {
    case RETRO_MEMORY_SAVE_RAM:
      return session.core->save_ram_data();
    case RETRO_MEMORY_SYSTEM_RAM:
      return session.core->system_ram_data();
    default:
      return nullptr;
  }
}

RETRO_API size_t retro_get_memory_size(unsigned id) {
  if (!session.core) return 0;
  switch (id) {
    case RETRO_MEMORY_SAVE_RAM:
      // Not a constant: it follows the SRAM in use and drops to 0 after a fatal error, whereas the
      // size of the system RAM is fixed.
      return session.core->save_ram_size();
    case RETRO_MEMORY_SYSTEM_RAM:
      return LibretroCore::system_ram_size();
    default:
      return 0;
  }
}

}  // extern "C"

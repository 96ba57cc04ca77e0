#pragma once

// A small libretro front end for the tests: it loads the built core with dlopen, answers its
// environment calls and records everything the core hands over.

#include <libretro-common/libretro.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvane::testing {

struct LogEntry {
  retro_log_level level;
  std::string text;
};

struct RecordedOption {
  std::string key;
  std::string default_value;
  std::vector<std::string> values;
};

struct Picture {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, row-major
};

class LibretroHost {
 public:
  // What the host answers to RETRO_ENVIRONMENT_GET_CORE_OPTIONS_VERSION (0: not known, so
  // the core must fall back to RETRO_ENVIRONMENT_SET_VARIABLES).
  explicit LibretroHost(unsigned core_options_version = 2);
  ~LibretroHost();
  LibretroHost(const LibretroHost&) = delete;
  LibretroHost& operator=(const LibretroHost&) = delete;

  // The game as a front end gives it to a core that needs no full path: bytes and a path.
  bool load(const std::vector<std::uint8_t>& rom, const std::string& path = "game.vb");
  // Only the path, as a front end that ignores need_fullpath does.
  bool load_path(const std::string& path);
  void run(unsigned frames = 1);
  void reset();
  void unload();

  std::uint8_t* memory(unsigned id);
  std::size_t memory_size(unsigned id);
  // The bytes of a memory window as they stand, or nothing for an empty window.
  std::vector<std::uint8_t> memory_bytes(unsigned id);

  // Sets a core option as the player would in the menu.
  void set_option(const std::string& key, const std::string& value);

  // The core's entry points, for the calls the helpers above do not make.
  struct Api {
    unsigned (*api_version)();
    void (*get_system_info)(retro_system_info*);
    void (*get_system_av_info)(retro_system_av_info*);
    void (*run)();
    void* (*get_memory_data)(unsigned);
    std::size_t (*get_memory_size)(unsigned);
    std::size_t (*serialize_size)();
    bool (*serialize)(void*, std::size_t);
    bool (*unserialize)(const void*, std::size_t);
  };
  const Api& api() const { return api_; }

  // Recorded from the core.
  std::vector<LogEntry> log;
  std::optional<unsigned> pixel_format;
  std::vector<RecordedOption> options;
  bool options_from_variables = false;  // declared through RETRO_ENVIRONMENT_SET_VARIABLES
  std::vector<std::vector<std::string>> descriptor_sets;  // each SET_INPUT_DESCRIPTORS
  std::optional<Picture> picture;                         // the newest picture
  unsigned video_calls = 0;
  unsigned duplicated_frames = 0;               // video calls without data
  std::vector<std::int16_t> audio;              // every sample handed over, interleaved
  std::vector<std::size_t> audio_batches;       // frames per batch
  std::vector<std::string> messages;            // RETRO_ENVIRONMENT_SET_MESSAGE
  std::vector<retro_game_geometry> geometries;  // RETRO_ENVIRONMENT_SET_GEOMETRY

  // What the buttons and sticks of port 0 read: (device, index, id) to a value.
  std::function<std::int16_t(unsigned device, unsigned index, unsigned id)> input;

  // The option values the host answers with.
  std::map<std::string, std::string> variables;
  bool variables_updated = false;

  bool errors_logged() const;

 private:
  friend struct HostCallbacks;

  void* library_ = nullptr;
  Api api_{};
  void (*unload_game_)() = nullptr;
  void (*deinit_)() = nullptr;
  void (*reset_)() = nullptr;
  bool (*load_game_)(const retro_game_info*) = nullptr;
  unsigned core_options_version_;
  bool loaded_ = false;
  std::vector<std::uint8_t> rom_;
  std::string path_;
};

}  // namespace korvane::testing

/*
 * Supplies the window title, the clock and sound for a changed speed, and the place for
 * screenshots. ScaledTimeSource and SpeedResamplingSink belong together: given the same
 * percentage, one slows or hastens the run and the other stretches or shortens its sound to match.
 * Both carry state from call to call, so one object has to serve a whole run. For a screenshot,
 * pictures_directory() yields a directory in which screenshot_path() can look for a free name.
 */
#include "playback.h"

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

namespace korvane {

std::string window_title(std::string_view game_name, const PlaybackState& state) {
  if (!state.paused && !state.fast) return "Korvane";
  const std::string name = game_name.empty() ? std::string() : fmt::format(" — {}", game_name);
  return fmt::format("Korvane{} — {}", name, state.paused ? "paused" : "fast");
}

ScaledTimeSource::ScaledTimeSource(std::unique_ptr<TimeSource> inner, unsigned percent)
    : inner_(std::move(inner)), percent_(percent) {}

std::uint64_t ScaledTimeSource::time_ns() {
  const std::uint64_t now = inner_->time_ns();
  if (!first_ns_) first_ns_ = now;
  // Multiplying first keeps the precision: at 50 percent, 1,001 ns after the first reading gives
  // 500.
  return (now - *first_ns_) * percent_ / 100;
}

// The percentage must be above 0, or the inner loop of append() would never advance.
SpeedResamplingSink::SpeedResamplingSink(std::unique_ptr<SinkRef<AudioFrameRun>> inner,
                                         unsigned percent)
    : inner_(std::move(inner)), step_(percent) {}

void SpeedResamplingSink::append(const AudioFrameRun& frames) {
  out_.clear();
  const auto mix = [this](std::int16_t from, std::int16_t to) {
    return static_cast<std::int16_t>(from + (to - from) * static_cast<int>(position_) / 100);
  };
  for (const AudioFrame& frame : frames) {
    // Puts out the frames that fall between previous_ and this one. At 50 percent these are
    // positions 0 and 50, two for one. At 200 percent position 0 is put out and 200 - 100 = 100 is
    // carried over, so the next source frame yields nothing.
    for (; position_ < 100; position_ += step_) {
      out_.push_back(
          AudioFrame{mix(previous_.left, frame.left), mix(previous_.right, frame.right)});
    }
    // The loop ends at 100 or more, so this unsigned subtraction cannot wrap.
    position_ -= 100;
    previous_ = frame;
  }
  inner_->append(AudioFrameRun(out_));
}

namespace {

// The value of XDG_PICTURES_DIR in a user-dirs.dirs file: "$HOME/Pictures" or an absolute
// path, in double quotes.
std::optional<std::filesystem::path> pictures_from_user_dirs(const std::filesystem::path& file) {
  std::ifstream in(file);
  const char* home = std::getenv("HOME");
  for (std::string line; std::getline(in, line);) {
    constexpr std::string_view kKey = "XDG_PICTURES_DIR=\"";
    if (!line.starts_with(kKey) || line.back() != '"') continue;
    std::string value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
    if (value.starts_with("$HOME")) {
      if (home == nullptr) return std::nullopt;
      value = home + value.substr(5);
    }
    // A relative or empty value is passed over and the search goes on.
    if (!value.empty() && value.front() == '/') return value;
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path pictures_directory() {
  std::error_code error;
  const auto usable = [&error](const std::filesystem::path& path) {
    // With the error code a path that is missing or cannot be examined gives false instead of
    // throwing.
    return std::filesystem::is_directory(path, error);
  };
  if (const char* pictures = std::getenv("XDG_PICTURES_DIR"); pictures != nullptr && *pictures) {
    if (usable(pictures)) return pictures;
  }
  std::filesystem::path config;
  if (const char* config_home = std::getenv("XDG_CONFIG_HOME"); config_home && *config_home) {
    config = config_home;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home) {
    config = std::filesystem::path(home) / ".config";
  }
  if (!config.empty()) {
    if (const auto named = pictures_from_user_dirs(config / "user-dirs.dirs");
        named && usable(*named)) {
      return *named;
    }
  }
  return ".";
}

std::filesystem::path screenshot_path(const std::filesystem::path& directory,
                                      std::string_view game_name,
                                      std::chrono::system_clock::time_point when) {
  std::string name;
  for (const char c : game_name) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are kept, so UTF-8 names survive.
    name += byte < 0x20 || c == '/' || c == '\\' || c == ':' || byte == 0x7f ? '_' : c;
  }
  if (name.empty() || name == "." || name == "..") name = "korvane";
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::error_code error;
  // The stamp counts whole seconds, so a second screenshot within one second gets "-2". An error
  // from exists() reads as false and ends the search.
  for (int n = 1;; ++n) {
    const std::string suffix = n == 1 ? "" : fmt::format("-{}", n);
    std::filesystem::path path = directory / fmt::format("{}-{}{}.png", name, stamp, suffix);
    if (!std::filesystem::exists(path, error)) return path;
  }
}

}  // namespace korvane

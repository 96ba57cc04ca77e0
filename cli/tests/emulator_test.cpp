#include "emulator.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "headless.h"
#include "korvane/assembler.h"
#include "korvane/rom.h"
#include "window_test_cartridge.h"

namespace korvane {
namespace {

// A window the test scripts: `on_loop_test` runs at every loop test with the iteration number
// and says whether the window is still open.
class ScriptedWindow final : public Window {
 public:
  explicit ScriptedWindow(std::function<bool(int)> on_loop_test)
      : on_loop_test_(std::move(on_loop_test)) {}

  bool is_open() const override { return on_loop_test_(iteration_++); }
  void show_image(std::span<const std::uint32_t>) override { ++images_shown; }
  void refresh() override {}
  void set_title(const std::string& title) override { titles.push_back(title); }
  bool key_down(Key key) const override {
    if (key == Key::F12) return f12_down;
    if (key == Key::Backspace && backspace_down) return true;
    return held.contains(key);
  }
  bool key_newly_pressed(Key key) const override {
    return key == Key::F12 ? f12_down : pressed.contains(key);
  }

  bool f12_down = false;
  bool backspace_down = false;
  int images_shown = 0;
  // Other keys held, and newly pressed, as the script sets them.
  std::set<Key> held;
  std::set<Key> pressed;
  std::vector<std::string> titles;

 private:
  std::function<bool(int)> on_loop_test_;
  mutable int iteration_ = 0;
};

class ManualTimeSource final : public TimeSource {
 public:
  explicit ManualTimeSource(std::uint64_t& now) : now_(now) {}
  std::uint64_t time_ns() override { return now_; }

 private:
  std::uint64_t& now_;
};

class CountingAudioSink final : public SinkRef<AudioFrameRun> {
 public:
  explicit CountingAudioSink(std::uint64_t& frames) : frames_(frames) {}
  void append(const AudioFrameRun& run) override { frames_ += run.size(); }

 private:
  std::uint64_t& frames_;
};

// A 1 KiB cartridge whose reset code loops forever: add 1, r1 then a branch back to it.
Rom looping_rom() {
  std::vector<std::uint8_t> bytes(1024, 0xFF);
  const std::uint16_t code[] = {0x4421 /* add 1, r1 */, 0x8BFE /* br -2 */};
  for (std::size_t i = 0; i < std::size(code); ++i) {
    bytes[1008 + 2 * i] = static_cast<std::uint8_t>(code[i]);
    bytes[1009 + 2 * i] = static_cast<std::uint8_t>(code[i] >> 8);
  }
  return Rom::from_bytes(std::move(bytes));
}

struct Harness {
  std::uint64_t now_ns = 1'000'000'000;
  std::uint64_t audio_frames = 0;
  std::ostringstream out;
  CommandSender sender;
  ScriptedWindow* window = nullptr;
  std::unique_ptr<Emulator> emulator;

  Harness(std::function<bool(Harness&, int)> on_loop_test, EmulatorOptions options = {})
      : sender(nullptr) {
    auto [channel_sender, receiver] = make_command_channel();
    sender = std::move(channel_sender);
    auto scripted = std::make_unique<ScriptedWindow>(
        [this, on_loop_test](int iteration) { return on_loop_test(*this, iteration); });
    window = scripted.get();
    emulator = std::make_unique<Emulator>(
        std::move(scripted), std::make_unique<VirtualBoy>(looping_rom(), Sram()),
        std::make_unique<CountingAudioSink>(audio_frames),
        std::make_unique<ManualTimeSource>(now_ns), std::move(receiver), std::thread(), out,
        std::move(options));
  }
};

TEST(EmulatorLoop, RunsTheMachineAsFarAsTheClockSays) {
  Harness harness([](Harness& h, int iteration) {
    h.now_ns += 1'000'000;  // each iteration, one more millisecond of audio time
    return iteration < 5;
  });
  harness.emulator->run();
  // Five iterations saw targets of 1..5 ms (+ one 4-cycle instruction pair of overshoot).
  EXPECT_GE(harness.emulator->emulated_cycles(), 100'000u);
  EXPECT_LE(harness.emulator->emulated_cycles(), 100'004u);
  // The machine's sound reached the audio sink: one frame per 480 cycles.
  EXPECT_EQ(harness.audio_frames, harness.emulator->emulated_cycles() / 480);
}

TEST(EmulatorLoop, TimeSpentInTheDebuggerIsNotMadeUp) {
  EmulatorOptions options;
  options.start_in_debugger = true;
  Harness harness(
      [](Harness& h, int iteration) {
        if (iteration == 1) {
          h.now_ns += 60'000'000'000;  // a minute at the prompt
          h.sender.send("c");
        } else if (iteration > 1) {
          h.now_ns += 1'000'000;
        }
        return iteration < 4;
      },
      std::move(options));
  harness.emulator->run();
  EXPECT_EQ(harness.emulator->mode(), Mode::Running);
  // Only the two milliseconds after the continue are run, not the minute before it.
  EXPECT_GE(harness.emulator->emulated_cycles(), 40'000u);
  EXPECT_LE(harness.emulator->emulated_cycles(), 40'004u);
}

// Backspace held: a frame back for every 20 ms of the clock, while the machine itself stands;
// once it is released the machine runs on from where it was put back.
TEST(EmulatorLoop, RewindGoesBackAFrameForEveryFrameOfTime) {
  EmulatorOptions options;
  options.rewind_frames = 1000;
  options.rewind_bytes = 64 << 20;
  std::size_t frames_before_rewind = 0;
  std::uint64_t cycles_before_rewind = 0;
  std::size_t frames_after_rewind = 0;
  Harness harness(
      [&](Harness& h, int iteration) {
        if (iteration == 80) {
          frames_before_rewind = h.emulator->rewind_history()->frames();
          cycles_before_rewind = h.emulator->emulated_cycles();
          h.window->backspace_down = true;
        }
        if (iteration == 90) {
          frames_after_rewind = h.emulator->rewind_history()->frames();
          EXPECT_EQ(h.emulator->emulated_cycles(), cycles_before_rewind);
          h.window->backspace_down = false;
        }
        // 20 ms an iteration, 100 ms while rewinding.
        h.now_ns += h.window->backspace_down ? 100'000'000 : 20'000'000;
        return iteration < 100;
      },
      std::move(options));
  harness.emulator->run();
  ASSERT_GE(frames_before_rewind, 70u);
  // Ten iterations of five frames of time each.
  EXPECT_EQ(frames_before_rewind - frames_after_rewind, 50u);
  // Recording went on after the release: ten more frames, at 20 ms an iteration.
  EXPECT_EQ(harness.emulator->rewind_history()->frames(), frames_after_rewind + 10);
}

TEST(EmulatorLoop, AMachineFarBehindItsClockDropsTheBacklog) {
  Harness harness([](Harness& h, int iteration) {
    // Ten seconds pass before the second iteration (a stopped process, a slow host), then the
    // clock moves on by a millisecond per iteration.
    h.now_ns += iteration == 1 ? 10'000'000'000 : 1'000'000;
    return iteration < 4;
  });
  harness.emulator->run();
  // 1 ms, then one capped 100 ms slice, then 1 ms twice: never the ten seconds.
  EXPECT_GE(harness.emulator->emulated_cycles(), 2'060'000u);
  EXPECT_LE(harness.emulator->emulated_cycles(), 2'060'004u);
}

TEST(EmulatorLoop, ResumingOnABreakpointRunsAtLeastOneInstruction) {
  EmulatorOptions options;
  options.start_in_debugger = true;
  Harness harness(
      [](Harness& h, int iteration) {
        h.now_ns += 1'000'000;
        if (iteration == 0) {
          h.sender.send("ab fffffff0");
          h.sender.send("c");
        } else if (iteration == 2) {
          h.sender.send("c");
        }
        return iteration < 4;
      },
      std::move(options));
  harness.emulator->run();
  EXPECT_EQ(harness.emulator->mode(), Mode::Debugging);
  // Each continue ran the loop body exactly once before stopping at the breakpoint again.
  EXPECT_EQ(harness.emulator->virtual_boy().cpu.reg(1), 0xDEADBEEFu + 2);
  EXPECT_EQ(harness.emulator->cursor(), 0xFFFFFFF0u);
  const std::string entry = "* 0xfffffff0  2144        add 1, r1\n(mirel 0xfffffff0) > ";
  const std::string& text = harness.out.str();
  std::size_t count = 0;
  for (std::size_t at = text.find(entry); at != std::string::npos; at = text.find(entry, at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 2u) << text;
}

TEST(EmulatorLoop, F12EntersTheDebuggerOnlyAtAShownImage) {
  Harness harness([](Harness& h, int iteration) {
    h.now_ns += 10'000'000;
    h.window->f12_down = iteration >= 1;
    return iteration < 12;
  });
  harness.emulator->run();
  EXPECT_EQ(harness.emulator->mode(), Mode::Debugging);
  EXPECT_GE(harness.window->images_shown, 1);
  EXPECT_NE(harness.out.str().find("(mirel 0x"), std::string::npos);
}

TEST(EmulatorLoop, QuitLeavesTheLoopAndDropsLaterLines) {
  EmulatorOptions options;
  options.start_in_debugger = true;
  int iterations = 0;
  Harness harness(
      [&iterations](Harness& h, int iteration) {
        iterations = iteration + 1;
        if (iteration == 0) {
          h.sender.send("q");
          h.sender.send("s");
        }
        return true;
      },
      std::move(options));
  harness.emulator->run();
  EXPECT_EQ(iterations, 1);
  EXPECT_EQ(harness.emulator->emulated_cycles(), 0u);
}

// Runs `rom` headless in a new TestWindow for `frames` frames under a script that moves and
// presses; the window is given the emulator (its `emulator` field) before the run, and
// `check` looks at it after the run, while the emulator still owns it.
template <typename TestWindow>
void run_in_window(Rom rom, std::uint64_t frames,
                   const std::function<void(const TestWindow&)>& check,
                   EmulatorOptions options = {}) {
  auto window = std::make_unique<TestWindow>();
  std::uint64_t audio_frames = 0;
  std::ostringstream out;
  auto [sender, receiver] = make_command_channel();
  TestWindow& test_window = *window;
  options.headless = true;
  options.frame_limit = frames;
  options.input_script = InputScript::parse("left-right@10-40,a@20-30,start@60-62");
  Emulator emulator(std::move(window), std::make_unique<VirtualBoy>(std::move(rom), Sram()),
                    std::make_unique<CountingAudioSink>(audio_frames),
                    std::make_unique<HeadlessTimeSource>(), std::move(receiver), std::thread(), out,
                    std::move(options));
  test_window.emulator = &emulator;
  emulator.run();
  check(test_window);
}

// A window that checks every image it was shown against the emulator's last shown image.
class CheckingWindow final : public Window {
 public:
  // Called at each loop test, after the previous iteration has shown its image.
  bool is_open() const override {
    if (emulator != nullptr && emulator->last_shown_picture() != nullptr && !last_words.empty()) {
      mismatches += last_words != emulator->last_shown_picture()->words ? 1 : 0;
      ++checked;
      last_words.clear();
    }
    return true;
  }
  void show_image(std::span<const std::uint32_t> pixels) override {
    last_words.assign(pixels.begin(), pixels.end());
  }
  void refresh() override {}
  bool key_down(Key) const override { return false; }
  bool key_newly_pressed(Key) const override { return false; }

  const Emulator* emulator = nullptr;
  mutable std::vector<std::uint32_t> last_words;
  mutable int checked = 0;
  mutable int mismatches = 0;
};

// The words of the shown images are carried over from one image to the next where rows stay
// the same; each must still be exactly the words of its own image.
TEST(EmulatorLoop, ShowsTheWordsOfEachImage) {
  run_in_window<CheckingWindow>(Rom::load(KORVANE_DEMO_ROM), 80, [](const CheckingWindow& window) {
    EXPECT_GE(window.checked, 75);
    EXPECT_EQ(window.mismatches, 0);
  });
}

// A window that draws only the rows it is told changed, as the desktop window does: what it
// shows must be each picture whole, through display-mode changes of the same picture size
// (by the emulator's settings and by F3) and of another.
class RowCopyingWindow final : public Window {
 public:
  bool is_open() const override {
    ++loop_tests;
    if (loop_tests == 30 || loop_tests == 60) {
      DisplaySettings settings = emulator->display_settings();
      settings.mode = loop_tests == 30 ? DisplayMode::Left : DisplayMode::Anaglyph;
      emulator->set_display_settings(settings);
    }
    return true;
  }
  void show_image(std::span<const std::uint32_t>) override { ADD_FAILURE() << "not a picture"; }
  void show_picture(const DisplayPicture& picture, RowSpan changed) override {
    if (screen.width != picture.width) {
      screen = {picture.width, picture.height,
                std::vector<std::uint32_t>(picture.words.size(), 0xDEAD)};
    }
    for (std::size_t y = changed.begin; y < std::min(changed.end, picture.height); ++y) {
      std::copy_n(picture.words.begin() + static_cast<std::ptrdiff_t>(y * picture.width),
                  picture.width,
                  screen.words.begin() + static_cast<std::ptrdiff_t>(y * picture.width));
    }
    mismatches += screen.words != picture.words ? 1 : 0;
    partial += changed.end - changed.begin < picture.height ? 1 : 0;
    ++shown;
  }
  void refresh() override {}
  bool key_down(Key) const override { return false; }
  bool key_newly_pressed(Key key) const override {
    return key == Key::F3 && (loop_tests == 45 || loop_tests == 75 || loop_tests == 90);
  }

  Emulator* emulator = nullptr;
  DisplayPicture screen;
  int shown = 0;
  int partial = 0;
  int mismatches = 0;
  mutable int loop_tests = 0;
};

TEST(EmulatorLoop, AWindowDrawingOnlyTheChangedRowsShowsEachPictureWhole) {
  // The demo changes most rows at every frame; the window test cartridge shows one still
  // picture, so that a mode change the window is not told of would stay on screen.
  const struct {
    const char* name;
    Rom rom;
  } cartridges[] = {
      {"demo", Rom::load(KORVANE_DEMO_ROM)},
      {"still", Rom::from_bytes(assemble_cartridge(testing::kWindowTestCartridge,
                                                   {.size = 64 * 1024, .name = "WINDOW TEST"}))},
  };
  for (const auto& cartridge : cartridges) {
    run_in_window<RowCopyingWindow>(Rom(cartridge.rom), 120,
                                    [&cartridge](const RowCopyingWindow& window) {
                                      EXPECT_GE(window.shown, 110) << cartridge.name;
                                      EXPECT_GE(window.partial, 50) << cartridge.name;
                                      EXPECT_EQ(window.mismatches, 0) << cartridge.name;
                                    });
  }
}

// A window nobody sees: the emulator renders only when a picture is asked for. Every few
// loop tests the picture asked for must be exactly that of the newest frame, in the display
// mode of the moment (switched half-way).
class UnseenCheckingWindow final : public Window {
 public:
  bool is_open() const override {
    if (emulator != nullptr && ++loop_tests % 7 == 0 && emulator->last_eye_images()) {
      if (loop_tests == 35) {
        DisplaySettings settings;
        settings.mode = DisplayMode::SideBySide;
        settings.gap = 4;
        emulator->set_display_settings(settings);
      }
      PictureRenderer fresh(emulator->display_settings());
      const DisplayPicture& expected = fresh.render(*emulator->last_eye_images());
      const DisplayPicture* picture = emulator->last_shown_picture();
      final_width = picture != nullptr ? picture->width : 0;
      mismatches +=
          picture == nullptr || picture->width != expected.width || picture->words != expected.words
              ? 1
              : 0;
      ++checked;
    }
    return true;
  }
  bool shows_pictures() const override { return false; }
  void show_image(std::span<const std::uint32_t>) override { ++images_given; }
  void refresh() override {}
  bool key_down(Key) const override { return false; }
  bool key_newly_pressed(Key) const override { return false; }

  Emulator* emulator = nullptr;
  int images_given = 0;
  mutable std::size_t final_width = 0;
  mutable int loop_tests = 0;
  mutable int checked = 0;
  mutable int mismatches = 0;
};

TEST(EmulatorLoop, AnUnseenWindowGetsNoPicturesButEachAskedForIsRight) {
  EmulatorOptions options;
  options.keep_eye_images = true;
  run_in_window<UnseenCheckingWindow>(
      Rom::load(KORVANE_DEMO_ROM), 80,
      [](const UnseenCheckingWindow& window) {
        EXPECT_EQ(window.images_given, 0);
        EXPECT_GE(window.checked, 10);
        EXPECT_EQ(window.mismatches, 0);
        EXPECT_EQ(window.final_width, 2 * kScreenWidth + 4);
      },
      std::move(options));
}

// The script presses and holds keys from given loop tests on (they act in the iteration
// that follows), and the clock moves by `step_ns(iteration)`. samples[i] holds the counts at
// loop test i, after i iterations.
struct PlaybackRun {
  struct Sample {
    std::uint64_t cycles;
    std::uint64_t frames;
    std::uint64_t audio_frames;
    bool paused;
  };
  std::vector<Sample> samples;
  std::vector<std::string> titles;
};

constexpr std::uint64_t kFrameNs = 20'000'000;

PlaybackRun run_with_keys(
    const std::map<int, std::set<Key>>& presses, const std::map<int, std::set<Key>>& holds,
    int iterations,
    const std::function<std::uint64_t(int)>& step_ns = [](int) { return kFrameNs; }) {
  PlaybackRun run;
  EmulatorOptions options;
  options.game_name = "LOOP";
  Harness harness(
      [&](Harness& h, int iteration) {
        run.samples.push_back({h.emulator->emulated_cycles(), h.emulator->frames_produced(),
                               h.audio_frames, h.emulator->playback().paused});
        h.now_ns += step_ns(iteration);
        const auto pressed = presses.find(iteration);
        h.window->pressed = pressed == presses.end() ? std::set<Key>{} : pressed->second;
        const auto held = holds.find(iteration);
        h.window->held = held == holds.end() ? std::set<Key>{} : held->second;
        return iteration < iterations;
      },
      std::move(options));
  harness.emulator->run();
  run.titles = harness.window->titles;
  return run;
}

// P pauses: neither emulated time nor sound moves, however long the pause; a second P
// resumes at the normal pace without making up the paused time.
TEST(EmulatorPlayback, PauseStopsEmulatedTimeAndSound) {
  const PlaybackRun run = run_with_keys({{3, {Key::P}}, {10, {Key::P}}}, {}, 13);
  const auto& s = run.samples;
  ASSERT_EQ(s.size(), 14u);
  EXPECT_FALSE(s[3].paused);
  EXPECT_TRUE(s[4].paused);  // paused at the image of the iteration after test 3
  for (int i = 5; i <= 11; ++i) {
    EXPECT_EQ(s[i].cycles, s[4].cycles) << i;
    EXPECT_EQ(s[i].frames, s[4].frames) << i;
    EXPECT_EQ(s[i].audio_frames, s[4].audio_frames) << i;
  }
  EXPECT_TRUE(s[10].paused);
  EXPECT_FALSE(s[11].paused);
  // One frame's time per iteration after the pause, as before it.
  EXPECT_NEAR(static_cast<double>(s[12].cycles - s[11].cycles), 400'000, 8);
  EXPECT_GT(s[12].audio_frames, s[11].audio_frames);
  EXPECT_EQ(run.titles, (std::vector<std::string>{"Korvane — LOOP — paused", "Korvane"}));
}

// Backslash while paused runs exactly one more frame, then the machine stands again;
// while running it does nothing.
TEST(EmulatorPlayback, FrameAdvanceMovesExactlyOneFrame) {
  const PlaybackRun run = run_with_keys(
      {{2, {Key::Backslash}}, {3, {Key::P}}, {6, {Key::Backslash}}, {9, {Key::Backslash}}}, {}, 12);
  const auto& s = run.samples;
  ASSERT_EQ(s.size(), 13u);
  EXPECT_EQ(s[3].frames, 3u);
  EXPECT_TRUE(s[4].paused);
  EXPECT_EQ(s[7].frames, s[4].frames);
  EXPECT_EQ(s[8].frames, s[4].frames + 1);  // the advance asked for after test 6
  EXPECT_EQ(s[10].frames, s[4].frames + 1);
  EXPECT_EQ(s[11].frames, s[4].frames + 2);
  EXPECT_EQ(s[12].frames, s[4].frames + 2);
  EXPECT_TRUE(s[12].paused);
  // A frame is 400,000 cycles; the machine stops right after the one it was asked for.
  EXPECT_NEAR(static_cast<double>(s[11].cycles - s[8].cycles), 400'000, 8);
}

// Holding Tab runs frames however the clock stands, at least one per iteration, silently;
// released, the machine keeps to the clock again.
TEST(EmulatorPlayback, FastForwardIsUnthrottledAndSilent) {
  std::map<int, std::set<Key>> holds;
  for (int i = 3; i < 8; ++i) holds[i] = {Key::Tab};
  const PlaybackRun run =
      run_with_keys({}, holds, 11, [](int iteration) { return iteration < 4 ? kFrameNs : 0; });
  const auto& s = run.samples;
  ASSERT_EQ(s.size(), 12u);
  for (int i = 4; i <= 8; ++i) {
    EXPECT_GE(s[i + 1].frames, s[i].frames + 1) << i;
    EXPECT_EQ(s[i + 1].audio_frames, s[i].audio_frames) << i;
  }
  EXPECT_EQ(s[11].frames, s[9].frames);
  EXPECT_EQ(run.titles, (std::vector<std::string>{"Korvane — LOOP — fast", "Korvane"}));
}

}  // namespace
}  // namespace korvane

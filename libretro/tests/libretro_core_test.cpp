// The built korvane_libretro.so driven by a small front end of the tests' own: what it hands
// over must be what the command-line program shows and plays, and its memory, input, options,
// reset and refusals what a libretro front end relies on.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "../../cli/tests/program_outputs.h"
#include "../../core/tests/temp_dir.h"
#include "korvane/anaglyphizer.h"
#include "korvane/assembler.h"
#include "libretro_host.h"
#include "pad_and_save_cartridge.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::LibretroHost;
using testing::pad_and_save_cartridge;
using testing::read_file;
using testing::TempDir;

constexpr std::size_t kSaveRamCapacity = 16 * 1024 * 1024;

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::uint8_t> cartridge(const std::string& source) {
  return assemble_cartridge(source, {.size = 1024, .name = "TEST"});
}

std::vector<std::uint8_t> signature_and_counter(std::uint8_t counter) {
  std::vector<std::uint8_t> bytes{'K', 'O', 'R', 'V', 'A', 'N', 'E', '!', counter};
  return bytes;
}

std::vector<std::uint8_t> head(const std::vector<std::uint8_t>& bytes, std::size_t length) {
  return {bytes.begin(),
          bytes.begin() + static_cast<std::ptrdiff_t>(std::min(length, bytes.size()))};
}

TEST(LibretroCore, DescribesItselfAsItsInfoFileDoes) {
  LibretroHost host;
  EXPECT_EQ(host.api().api_version(), RETRO_API_VERSION);

  retro_system_info system{};
  host.api().get_system_info(&system);
  EXPECT_STREQ(system.library_name, "Korvane");
  EXPECT_STREQ(system.library_version, "0.2.0");
  EXPECT_STREQ(system.valid_extensions, "vb|vboy");
  EXPECT_FALSE(system.need_fullpath);

  const std::string info = read_text(KORVANE_LIBRETRO_SOURCE_DIR "/korvane_libretro.info");
  EXPECT_THAT(info, HasSubstr("corename = \"Korvane\""));
  EXPECT_THAT(info, HasSubstr("supported_extensions = \"vb|vboy\""));
  EXPECT_THAT(info, HasSubstr("display_version = \"" + std::string(system.library_version) + "\""));
  EXPECT_THAT(info, HasSubstr("needs_fullpath = \"false\""));

  ASSERT_TRUE(host.load(pad_and_save_cartridge()));
  retro_system_av_info av{};
  host.api().get_system_av_info(&av);
  EXPECT_EQ(av.geometry.base_width, 384u);
  EXPECT_EQ(av.geometry.base_height, 224u);
  EXPECT_GE(av.geometry.max_width, 384u);
  EXPECT_GE(av.geometry.max_height, 224u);
  EXPECT_FLOAT_EQ(av.geometry.aspect_ratio, 384.0f / 224.0f);
  // 20 MHz: a picture every 400,000 cycles, a sound frame every 480.
  EXPECT_EQ(av.timing.fps, 50.0);
  EXPECT_DOUBLE_EQ(av.timing.sample_rate, 20'000'000.0 / 480.0);
  EXPECT_EQ(host.pixel_format, RETRO_PIXEL_FORMAT_XRGB8888);
}

struct SameAsTheProgram {
  const char* name;
  std::string rom_path;
  unsigned frames;
};

// The program's picture after gamma (--screenshot), its eye images put through the anaglyph
// chain (--eyes) and every sound frame it made (--audio-out), against what the core handed
// over for the same cartridge and number of frames.
TEST(LibretroCore, PictureAndSoundAreThoseOfTheProgram) {
  const TempDir dir;
  const std::string pad_and_save = dir.write("pad-and-save.vb", pad_and_save_cartridge());
  const std::vector<SameAsTheProgram> cases{
      {"test cartridge", pad_and_save, 12},
      {"demo", KORVANE_DEMO_ROM, 300},
      {"capitan-sevilla-3d", KORVANE_ROMS_DIR "/capitan-sevilla-3d.vb", 900},
  };
  for (const SameAsTheProgram& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rom = read_file(c.rom_path);
    ASSERT_FALSE(rom.empty()) << c.rom_path;
    ASSERT_TRUE(
        testing::run_korvane({"--headless", "--frames", std::to_string(c.frames), "--screenshot",
                              dir / "shot.png", "--eyes", dir / "eyes.png", "--audio-out",
                              dir / "sound.wav", "-s", dir / "save.srm", c.rom_path}));

    LibretroHost host;
    ASSERT_TRUE(host.load(rom, c.rom_path));
    host.run(c.frames);
    EXPECT_EQ(host.video_calls, c.frames);
    EXPECT_EQ(host.duplicated_frames, 0u);
    ASSERT_TRUE(host.picture.has_value());
    ASSERT_EQ(host.picture->width, 384u);
    ASSERT_EQ(host.picture->height, 224u);
    std::vector<std::uint8_t> core_rgb;
    for (std::uint32_t pixel : host.picture->pixels) {
      ASSERT_EQ(pixel >> 24, 0u);
      core_rgb.insert(core_rgb.end(),
                      {static_cast<std::uint8_t>(pixel >> 16),
                       static_cast<std::uint8_t>(pixel >> 8), static_cast<std::uint8_t>(pixel)});
    }
    const testing::Image shot = testing::read_png(dir / "shot.png", testing::ImageFormat::Rgb);
    EXPECT_TRUE(core_rgb == shot.pixels) << "the picture differs from --screenshot";

    const testing::Image eyes = testing::read_png(dir / "eyes.png", testing::ImageFormat::Grey);
    ASSERT_EQ(eyes.width, 768u);
    VideoFrame frame{EyeImage(kEyeImageSize), EyeImage(kEyeImageSize)};
    for (std::size_t y = 0; y < kScreenHeight; ++y) {
      for (std::size_t x = 0; x < kScreenWidth; ++x) {
        frame.left[y * kScreenWidth + x] = eyes.pixels[y * 768 + x];
        frame.right[y * kScreenWidth + x] = eyes.pixels[y * 768 + 384 + x];
      }
    }
    ColorFrame anaglyph;
    corrected_anaglyph(frame, kLeftColor, kRightColor, gamma_table(), anaglyph);
    EXPECT_TRUE(core_rgb == anaglyph.pixels) << "the picture differs from the anaglyph of --eyes";

    const std::vector<std::uint8_t> sound = testing::wav_data(dir / "sound.wav");
    std::vector<std::uint8_t> core_sound(2 * host.audio.size());
    std::memcpy(core_sound.data(), host.audio.data(), core_sound.size());
    EXPECT_EQ(core_sound.size(), sound.size());
    EXPECT_TRUE(core_sound == sound) << "the sound differs from --audio-out";
    // One batch per frame: the first picture comes 50,000 cycles after power-on, each next
    // one 400,000 cycles later.
    ASSERT_EQ(host.audio_batches.size(), c.frames);
    EXPECT_EQ(host.audio_batches[0], 104u);
    for (std::size_t i = 1; i < host.audio_batches.size(); ++i) {
      EXPECT_THAT(host.audio_batches[i],
                  ::testing::AllOf(::testing::Ge(833u), ::testing::Le(834u)));
    }
  }
}

struct PadCase {
  const char* name;
  const char* right_pad;  // the option's value
  unsigned device;
  unsigned index;
  unsigned id;
  std::int16_t value;
  std::uint8_t sdlr;  // what the game reads
  std::uint8_t sdhr;
};

// The cartridge copies the pad registers into work RAM, which the front end reads through
// RETRO_MEMORY_SYSTEM_RAM.
TEST(LibretroCore, RetroPadReachesTheConsolesButtons) {
  constexpr unsigned kPad = RETRO_DEVICE_JOYPAD;
  constexpr unsigned kStick = RETRO_DEVICE_ANALOG;
  constexpr unsigned kLeft = RETRO_DEVICE_INDEX_ANALOG_LEFT;
  constexpr unsigned kRight = RETRO_DEVICE_INDEX_ANALOG_RIGHT;
  constexpr unsigned kX = RETRO_DEVICE_ID_ANALOG_X;
  constexpr unsigned kY = RETRO_DEVICE_ID_ANALOG_Y;
  const std::vector<PadCase> cases{
      {"nothing held", "right-stick", kPad, 0, RETRO_DEVICE_ID_JOYPAD_A, 0, 0x02, 0x00},
      {"D-pad up", "right-stick", kPad, 0, RETRO_DEVICE_ID_JOYPAD_UP, 1, 0x02, 0x08},
      {"D-pad down", "right-stick", kPad, 0, RETRO_DEVICE_ID_JOYPAD_DOWN, 1, 0x02, 0x04},
      {"D-pad left", "right-stick", kPad, 0, RETRO_DEVICE_ID_JOYPAD_LEFT, 1, 0x02, 0x02},
      {"D-pad right", "right-stick", kPad, 0, RETRO_DEVICE_ID_JOYPAD_RIGHT, 1, 0x02, 0x01},
      {"A", "right-stick", kPad, 0, RETRO_DEVICE_ID_JOYPAD_A, 1, 0x06, 0x00},
      {"B", "right-stick", kPad, 0, RETRO_DEVICE_ID_JOYPAD_B, 1, 0x0A, 0x00},
      {"R", "right-stick", kPad, 0, RETRO_DEVICE_ID_JOYPAD_R, 1, 0x12, 0x00},
      {"L", "right-stick", kPad, 0, RETRO_DEVICE_ID_JOYPAD_L, 1, 0x22, 0x00},
      {"Start", "right-stick", kPad, 0, RETRO_DEVICE_ID_JOYPAD_START, 1, 0x02, 0x10},
      {"Select", "right-stick", kPad, 0, RETRO_DEVICE_ID_JOYPAD_SELECT, 1, 0x02, 0x20},
      {"X without the face-button option", "right-stick", kPad, 0, RETRO_DEVICE_ID_JOYPAD_X, 1,
       0x02, 0x00},
      {"left stick fully left", "right-stick", kStick, kLeft, kX, -32768, 0x02, 0x02},
      {"left stick half right", "right-stick", kStick, kLeft, kX, 0x4000, 0x02, 0x01},
      {"left stick slightly up", "right-stick", kStick, kLeft, kY, -0x3FFF, 0x02, 0x00},
      {"left stick down", "right-stick", kStick, kLeft, kY, 32767, 0x02, 0x04},
      {"right stick up", "right-stick", kStick, kRight, kY, -32768, 0x42, 0x00},
      {"right stick down", "right-stick", kStick, kRight, kY, 32767, 0x02, 0x80},
      {"right stick left", "right-stick", kStick, kRight, kX, -32768, 0x02, 0x40},
      {"right stick right", "right-stick", kStick, kRight, kX, 32767, 0x82, 0x00},
      {"face X is right up", "face-buttons", kPad, 0, RETRO_DEVICE_ID_JOYPAD_X, 1, 0x42, 0x00},
      {"face Y is right left", "face-buttons", kPad, 0, RETRO_DEVICE_ID_JOYPAD_Y, 1, 0x02, 0x40},
      {"face A is right right", "face-buttons", kPad, 0, RETRO_DEVICE_ID_JOYPAD_A, 1, 0x82, 0x00},
      {"face B is right down", "face-buttons", kPad, 0, RETRO_DEVICE_ID_JOYPAD_B, 1, 0x02, 0x80},
      {"R2 is A with face buttons", "face-buttons", kPad, 0, RETRO_DEVICE_ID_JOYPAD_R2, 1, 0x06,
       0x00},
      {"L2 is B with face buttons", "face-buttons", kPad, 0, RETRO_DEVICE_ID_JOYPAD_L2, 1, 0x0A,
       0x00},
      {"right stick still works with face buttons", "face-buttons", kStick, kRight, kX, 32767, 0x82,
       0x00},
  };
  LibretroHost host;
  ASSERT_TRUE(host.load(pad_and_save_cartridge()));
  for (const PadCase& c : cases) {
    SCOPED_TRACE(c.name);
    host.set_option("korvane_right_pad", c.right_pad);
    host.input = [&c](unsigned device, unsigned index, unsigned id) -> std::int16_t {
      return device == c.device && index == c.index && id == c.id ? c.value : 0;
    };
    host.run(2);
    const std::uint8_t* work_ram = host.memory(RETRO_MEMORY_SYSTEM_RAM);
    ASSERT_NE(work_ram, nullptr);
    EXPECT_EQ(work_ram[0], c.sdlr);
    EXPECT_EQ(work_ram[1], c.sdhr);
  }
  // The mapping was shown to the player at the start and again when it changed.
  ASSERT_EQ(host.descriptor_sets.size(), 2u);
  EXPECT_THAT(host.descriptor_sets[0], ::testing::Not(::testing::Contains("Right D-Pad Up")));
  EXPECT_THAT(host.descriptor_sets[1], ::testing::Contains("Right D-Pad Up"));
}

// A front end loads the save file into RETRO_MEMORY_SAVE_RAM right after loading the game,
// before the game has touched its SRAM; it saves whatever the window holds when it ends.
TEST(LibretroCore, SaveRamIsLoadedBeforeTheFirstFrameAndSavedAsTheUsedPart) {
  {
    SCOPED_TRACE("no save file");
    LibretroHost host;
    ASSERT_TRUE(host.load(pad_and_save_cartridge()));
    EXPECT_EQ(host.memory_size(RETRO_MEMORY_SAVE_RAM), kSaveRamCapacity);
    host.run(3);
    const auto save = host.memory_bytes(RETRO_MEMORY_SAVE_RAM);
    ASSERT_EQ(save.size(), 1024u);  // the game wrote bytes 0-8
    EXPECT_EQ(head(save, 9), signature_and_counter(1));
    EXPECT_EQ(save[9], 0xFF);
  }
  {
    SCOPED_TRACE("an 8 KiB save file whose last bytes are those of a fresh SRAM");
    LibretroHost host;
    ASSERT_TRUE(host.load(pad_and_save_cartridge()));
    std::vector<std::uint8_t> file(8192, 0xFF);
    std::memcpy(file.data(), signature_and_counter(41).data(), 9);
    file[5000] = 0x5A;
    std::memcpy(host.memory(RETRO_MEMORY_SAVE_RAM), file.data(), file.size());
    host.run(3);
    EXPECT_EQ(host.memory(RETRO_MEMORY_SYSTEM_RAM)[2], 42) << "the game saw the loaded counter";
    const auto save = host.memory_bytes(RETRO_MEMORY_SAVE_RAM);
    // The game touched only its first kilobyte, but the loaded bytes up to offset 5000 stay in
    // the save; the 0xFF bytes after them are what a fresh SRAM holds anyway.
    ASSERT_EQ(save.size(), 8192u);
    EXPECT_EQ(head(save, 9), signature_and_counter(42));
    EXPECT_EQ(save[5000], 0x5A);
  }
  {
    SCOPED_TRACE("a game that never touches its SRAM");
    LibretroHost host;
    ASSERT_TRUE(host.load(cartridge("start:\n  br start\n")));
    host.run(2);
    EXPECT_EQ(host.memory_size(RETRO_MEMORY_SAVE_RAM), 0u) << "no save file for it";
  }
}

TEST(LibretroCore, WorkRamChangedByTheFrontEndReachesTheGame) {
  // Adds work RAM byte 0x100 into byte 0x101 once per frame, waiting on the VIP's frame counter
  // would need interrupts: this loop simply copies 0x100 into 0x101 for ever.
  LibretroHost host;
  ASSERT_TRUE(host.load(cartridge(R"(
start:
        movhi 0x500, r0, r1
copy:
        ld.b 0x100[r1], r2
        st.b r2, 0x101[r1]
        br copy
)")));
  host.run();
  ASSERT_EQ(host.memory_size(RETRO_MEMORY_SYSTEM_RAM), 65536u);
  std::uint8_t* work_ram = host.memory(RETRO_MEMORY_SYSTEM_RAM);
  EXPECT_EQ(work_ram[0x101], 0xFF);  // work RAM starts as 0xFF
  work_ram[0x100] = 0x3C;            // a cheat
  host.run();
  EXPECT_EQ(work_ram[0x101], 0x3C);
  EXPECT_EQ(work_ram[0x100], 0x3C);
}

TEST(LibretroCore, ResetStartsTheGameAgainWithItsSave) {
  LibretroHost host;
  ASSERT_TRUE(host.load(pad_and_save_cartridge()));
  host.run(3);
  EXPECT_EQ(host.memory(RETRO_MEMORY_SYSTEM_RAM)[2], 1);
  host.reset();
  host.run(3);
  EXPECT_EQ(host.memory(RETRO_MEMORY_SYSTEM_RAM)[2], 2) << "the game started a second time";
  EXPECT_EQ(head(host.memory_bytes(RETRO_MEMORY_SAVE_RAM), 9), signature_and_counter(2));

  // Closing the game and loading one (here the same) starts with nothing of the last one: the
  // front end would load its save file into the new window.
  host.unload();
  ASSERT_TRUE(host.load(pad_and_save_cartridge()));
  EXPECT_EQ(host.memory_size(RETRO_MEMORY_SAVE_RAM), kSaveRamCapacity);
  host.run(3);
  EXPECT_EQ(head(host.memory_bytes(RETRO_MEMORY_SAVE_RAM), 9), signature_and_counter(1));
  EXPECT_FALSE(host.errors_logged());
}

struct BadRom {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::string message;
};

std::vector<std::uint8_t> with_header_bytes(std::size_t offset, std::vector<std::uint8_t> bytes) {
  std::vector<std::uint8_t> rom = cartridge("start:\n  br start\n");
  std::copy(bytes.begin(), bytes.end(), rom.begin() + static_cast<std::ptrdiff_t>(offset));
  return rom;
}

TEST(LibretroCore, BadRomsAreRefusedWithTheProgramsMessages) {
  const std::vector<BadRom> cases{
      {"1,023 bytes", std::vector<std::uint8_t>(1023, 0),
       "failed to load ROM bad.vb: Invalid ROM size"},
      {"1,536 bytes", std::vector<std::uint8_t>(1536, 0),
       "failed to load ROM bad.vb: Invalid ROM size"},
      {"name not Windows-31J", with_header_bytes(480, {0xFF}),
       "failed to decode the ROM's game name: invalid sequence"},
      {"name ends in a lead byte", with_header_bytes(499, {0x81}),
       "failed to decode the ROM's game name: incomplete sequence"},
      {"maker code not UTF-8", with_header_bytes(505, {0xFF, 0xFF}),
       "failed to decode the ROM's maker code: invalid UTF-8 sequence"},
      {"game code not UTF-8", with_header_bytes(507, {0xC3, 0x28}),
       "failed to decode the ROM's game code: invalid UTF-8 sequence"},
  };
  for (const BadRom& c : cases) {
    SCOPED_TRACE(c.name);
    LibretroHost host;
    EXPECT_FALSE(host.load(c.bytes, "bad.vb"));
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_EQ(host.log[0].level, RETRO_LOG_ERROR);
    EXPECT_THAT(host.log[0].text, HasSubstr(c.message));
    EXPECT_EQ(host.memory(RETRO_MEMORY_SAVE_RAM), nullptr);
    EXPECT_EQ(host.memory_size(RETRO_MEMORY_SYSTEM_RAM), 0u);
    host.api().run();  // a front end that runs anyway gets nothing, and nothing breaks
    EXPECT_EQ(host.video_calls, 0u);
  }
  // A front end that gives only the path.
  const TempDir dir;
  const std::string empty = dir.write("empty.vb", {});
  const std::string missing = dir / "missing.vb";
  for (const auto& [path, message] :
       {std::pair{empty, "failed to load ROM " + empty + ": Invalid ROM size"},
        std::pair{missing, "failed to load ROM " + missing + ": No such file or directory"}}) {
    SCOPED_TRACE(path);
    LibretroHost host;
    EXPECT_FALSE(host.load_path(path));
    ASSERT_EQ(host.log.size(), 1u);
    EXPECT_THAT(host.log[0].text, HasSubstr(message));
  }
}

TEST(LibretroCore, GameLoadsFromAPathAlone) {
  const TempDir dir;
  const std::string path = dir.write("pad-and-save.vb", pad_and_save_cartridge());
  LibretroHost host;
  ASSERT_TRUE(host.load_path(path));
  host.run(3);
  EXPECT_EQ(head(host.memory_bytes(RETRO_MEMORY_SAVE_RAM), 9), signature_and_counter(1));
}

// As on the command line, the console cannot go on after such an error, and the game's SRAM
// is not saved: the previous save file stays as it was.
TEST(LibretroCore, AFatalErrorStopsTheConsoleAndItsSave) {
  LibretroHost host;
  ASSERT_TRUE(host.load(cartridge(R"(
start:
        movhi 0x600, r0, r1
        mov 7, r2
        st.b r2, 0[r1]
        movhi 0x300, r0, r1
        ld.b 0[r1], r2
)")));
  host.run(3);
  ASSERT_FALSE(host.log.empty());
  EXPECT_EQ(host.log[0].level, RETRO_LOG_ERROR);
  EXPECT_THAT(host.log[0].text, HasSubstr("Unrecognized addr: 0x03000000"));
  EXPECT_EQ(host.log.size(), 1u) << "reported once";
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_THAT(host.messages[0], HasSubstr("Unrecognized addr: 0x03000000"));
  EXPECT_EQ(host.memory_size(RETRO_MEMORY_SAVE_RAM), 0u);
  // The front end keeps its pace: a picture (the last one again) and a frame of silence.
  EXPECT_EQ(host.video_calls, 3u);
  EXPECT_EQ(host.audio_batches.size(), 2u);
  EXPECT_TRUE(std::all_of(host.audio.begin(), host.audio.end(), [](auto s) { return s == 0; }));

  host.reset();
  host.run();
  EXPECT_EQ(host.log.size(), 2u) << "the reset console ran into the same error again";
}

TEST(LibretroCore, CoreOptionsAreDeclaredInTheFrontEndsForm) {
  for (const unsigned version : {2u, 0u}) {
    SCOPED_TRACE(version == 0 ? "a front end that knows only variables" : "options version 2");
    LibretroHost host(version);
    EXPECT_EQ(host.options_from_variables, version == 0);
    ASSERT_EQ(host.options.size(), 6u);
    const auto expect_option = [&host](std::size_t i, const char* key, const char* default_value,
                                       std::vector<std::string> values) {
      SCOPED_TRACE(key);
      EXPECT_EQ(host.options[i].key, key);
      EXPECT_EQ(host.options[i].default_value, default_value);
      EXPECT_EQ(host.options[i].values, values);
    };
    expect_option(0, "korvane_display_mode", "anaglyph",
                  {"anaglyph", "side-by-side", "left", "right"});
    expect_option(1, "korvane_anaglyph_colors", "red-cyan",
                  {"red-cyan", "red-blue", "red-green", "green-magenta", "yellow-blue"});
    expect_option(2, "korvane_palette", "red", {"red", "grey"});
    expect_option(3, "korvane_sbs_gap", "0", {"0", "8", "16", "32", "64"});
    expect_option(4, "korvane_swap_eyes", "disabled", {"disabled", "enabled"});
    expect_option(5, "korvane_right_pad", "right-stick", {"right-stick", "face-buttons"});
  }
}

struct DisplayCase {
  const char* name;
  std::map<std::string, std::string> options;
  unsigned width;
  // Pixels of row 100 by column.
  std::vector<std::pair<std::size_t, std::uint32_t>> pixels;
};

// The test cartridge lights the left eye's left half (columns below 192) and the right eye's
// right half at full intensity.
TEST(LibretroCore, DisplayModesShowTheEyesAsTheOptionsSay) {
  const std::vector<DisplayCase> cases{
      {"anaglyph", {}, 384, {{50, 0xFF0000}, {300, 0x00FFFF}}},
      {"anaglyph in yellow and blue",
       {{"korvane_anaglyph_colors", "yellow-blue"}},
       384,
       {{50, 0xFFFF00}, {300, 0x0000FF}}},
      {"anaglyph of unknown colours is red and cyan",
       {{"korvane_anaglyph_colors", "no-such-colours"}},
       384,
       {{50, 0xFF0000}, {300, 0x00FFFF}}},
      {"side by side, red on black",
       {{"korvane_display_mode", "side-by-side"}},
       768,
       {{50, 0xFF0000}, {300, 0}, {384 + 50, 0}, {384 + 300, 0xFF0000}}},
      {"side by side with a gap, grey",
       {{"korvane_display_mode", "side-by-side"},
        {"korvane_sbs_gap", "16"},
        {"korvane_palette", "grey"}},
       784,
       {{50, 0xFFFFFF}, {300, 0}, {384 + 8, 0}, {400 + 50, 0}, {400 + 300, 0xFFFFFF}}},
      {"side by side, eyes swapped",
       {{"korvane_display_mode", "side-by-side"},
        {"korvane_sbs_gap", "16"},
        {"korvane_swap_eyes", "enabled"}},
       784,
       {{50, 0}, {300, 0xFF0000}, {400 + 50, 0xFF0000}, {400 + 300, 0}}},
      {"left eye", {{"korvane_display_mode", "left"}}, 384, {{50, 0xFF0000}, {300, 0}}},
      {"right eye", {{"korvane_display_mode", "right"}}, 384, {{50, 0}, {300, 0xFF0000}}},
  };
  LibretroHost host;
  ASSERT_TRUE(host.load(pad_and_save_cartridge()));
  host.run(3);
  unsigned width = 384;
  for (const DisplayCase& c : cases) {
    SCOPED_TRACE(c.name);
    host.variables = c.options;
    host.variables_updated = true;
    const std::size_t geometries = host.geometries.size();
    host.run();
    ASSERT_TRUE(host.picture.has_value());
    ASSERT_EQ(host.picture->width, c.width);
    ASSERT_EQ(host.picture->height, 224u);
    for (const auto& [x, expected] : c.pixels) {
      EXPECT_EQ(host.picture->pixels[100 * c.width + x], expected) << "column " << x;
    }
    // A new width is announced to the front end, within the largest it was told of.
    if (c.width != width) {
      ASSERT_EQ(host.geometries.size(), geometries + 1);
      EXPECT_EQ(host.geometries.back().base_width, c.width);
      EXPECT_FLOAT_EQ(host.geometries.back().aspect_ratio, static_cast<float>(c.width) / 224.0f);
    } else {
      EXPECT_EQ(host.geometries.size(), geometries);
    }
    retro_system_av_info av{};
    host.api().get_system_av_info(&av);
    EXPECT_EQ(av.geometry.base_width, c.width);
    EXPECT_GE(av.geometry.max_width, 2u * 384 + 64);
    width = c.width;
  }
}

std::vector<std::uint8_t> save_state(LibretroHost& host) {
  std::vector<std::uint8_t> state(host.api().serialize_size());
  EXPECT_TRUE(host.api().serialize(state.data(), state.size()));
  return state;
}

bool load_state(LibretroHost& host, const std::vector<std::uint8_t>& state) {
  return host.api().unserialize(state.data(), state.size());
}

// What the front end records after a state is loaded: the picture, the sound and the SRAM.
struct Recording {
  std::vector<std::uint32_t> picture;
  std::vector<std::int16_t> audio;
  std::vector<std::uint8_t> save;

  friend bool operator==(const Recording&, const Recording&) = default;
};

Recording record(LibretroHost& host, unsigned frames) {
  const std::size_t start = host.audio.size();
  host.run(frames);
  return {host.picture->pixels,
          {host.audio.begin() + static_cast<std::ptrdiff_t>(start), host.audio.end()},
          host.memory_bytes(RETRO_MEMORY_SAVE_RAM)};
}

// Save states, rewind and run-ahead: a state taken in the middle of the demo and loaded again
// gives the same frames, sound and SRAM, and anything that is not a state of this game is
// refused with the machine left where it was.
TEST(LibretroCore, SaveStatesGiveTheSameRunAgainAndRefuseOthers) {
  const TempDir dir;
  const std::string other = dir.write("other.vb", pad_and_save_cartridge());
  std::vector<std::uint8_t> other_state;
  {
    LibretroHost host;
    ASSERT_TRUE(host.load(read_file(other)));
    host.run(2);
    other_state = save_state(host);
  }

  LibretroHost host;
  ASSERT_TRUE(host.load(read_file(KORVANE_DEMO_ROM)));
  // The gem moves while the state is taken, and after it.
  host.input = [&host](unsigned device, unsigned, unsigned id) -> std::int16_t {
    return device == RETRO_DEVICE_JOYPAD && id == RETRO_DEVICE_ID_JOYPAD_RIGHT &&
           host.video_calls % 40 < 20;
  };
  host.run(100);
  const std::vector<std::uint8_t> state = save_state(host);
  EXPECT_EQ(state.size() % (64 * 1024), 0u);
  const unsigned calls = host.video_calls;
  const Recording first = record(host, 60);

  ASSERT_TRUE(load_state(host, state));
  host.video_calls = calls;  // the input follows the frame count
  EXPECT_TRUE(record(host, 60) == first) << "the loaded state ran differently";

  std::vector<std::uint8_t> truncated(state.begin(), state.begin() + 1000);
  std::vector<std::uint8_t> flipped = state;
  flipped[2] ^= 0x01;
  std::vector<std::uint8_t> newer = state;
  newer[4] = 2;
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> refused{
      {"another game's", other_state},
      {"truncated", truncated},
      {"with a wrong tag", flipped},
      {"of another version", newer},
      {"empty", {}},
  };
  ASSERT_TRUE(load_state(host, state));
  host.log.clear();
  for (const auto& [name, bad] : refused) {
    SCOPED_TRACE(name);
    std::vector<std::uint8_t> copy = bad;
    copy.resize(std::max<std::size_t>(copy.size(), 1));
    EXPECT_FALSE(host.api().unserialize(copy.data(), bad.size()));
  }
  EXPECT_EQ(host.log.size(), refused.size());
  EXPECT_THAT(host.log.front().text, HasSubstr("another ROM"));
  host.video_calls = calls;
  EXPECT_TRUE(record(host, 60) == first) << "a refused state changed the machine";
}

}  // namespace
}  // namespace korvane

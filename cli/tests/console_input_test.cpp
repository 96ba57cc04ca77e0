/*
 * Checks the two ways text becomes input: console lines and scripted button presses. A console
 * line is trimmed and validated, then a reader thread sends it through a command channel to a
 * receiver that polls without waiting. Input scripts are separate: a script is parsed once and
 * then applied to a game pad frame by frame.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "command_channel.h"
#include "console_reader.h"
#include "input_script.h"

namespace korvane {
namespace {

TEST(ConsoleLine, TrimsUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_console_line("  s 10 \r"), "s 10");
  // U+3000 ideographic space and U+00A0 no-break space are White_Space; inner ones stay.
  EXPECT_EQ(trim_console_line("\xE3\x80\x80m\xC2\xA0"
                              "100\xC2\xA0"),
            "m\xC2\xA0"
            "100");
  EXPECT_EQ(trim_console_line(" \t "), "");
  EXPECT_EQ(trim_console_line(""), "");
}

// Refusal gives no value at all, which differs from a blank line, whose trimmed text is valid.
TEST(ConsoleLine, RefusesInvalidUtf8) {
  EXPECT_FALSE(trim_console_line("s \xFF"));
  EXPECT_FALSE(trim_console_line("\xC3"));          // truncated sequence
  EXPECT_FALSE(trim_console_line("\xED\xA0\x80"));  // a surrogate
}

TEST(ConsoleReader, SendsLinesInOrderAndClosesAtEndOfInput) {
  // The blank line is sent as an entry of its own, and the final "q" is sent although no newline
  // follows it.
  std::istringstream input("r\n  s 2\n\nq");
  std::ostringstream errors;
  auto [sender, receiver] = make_command_channel();
  start_console_reader(input, errors, std::move(sender)).join();

  std::vector<std::string> lines;
  while (auto line = receiver.try_receive()) {
    lines.push_back(*line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"r", "s 2", "", "q"}));
  // An empty try_receive only means nothing is waiting now; exhausted also requires that the
  // sender is gone.
  EXPECT_TRUE(receiver.exhausted());
  EXPECT_EQ(errors.str(), "");
}

TEST(ConsoleReader, StopsWithAReportAtInvalidUtf8) {
  std::istringstream input("r\nbad \xFF\nq\n");
  std::ostringstream errors;
  auto [sender, receiver] = make_command_channel();
  start_console_reader(input, errors, std::move(sender)).join();

  EXPECT_EQ(receiver.try_receive(), "r");
  // The bad line ends reading, so the valid "q" after it is not delivered.
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
  EXPECT_TRUE(receiver.exhausted());
  EXPECT_NE(errors.str().find("not valid UTF-8"), std::string::npos);
}

TEST(CommandChannel, CarriesLinesAcrossThreads) {
  auto [sender, receiver] = make_command_channel();
  // The thread's closure owns the sender, so the channel closes when the thread finishes.
  std::thread writer([sender = std::move(sender)]() mutable {
    for (int i = 0; i < 10000; ++i) {
      sender.send(std::to_string(i));
    }
  });
  int expected = 0;
  while (expected < 10000) {
    if (auto line = receiver.try_receive()) {
      ASSERT_EQ(*line, std::to_string(expected));
      ++expected;
    }
  }
  writer.join();
  EXPECT_TRUE(receiver.exhausted());
}

TEST(InputScript, HoldsButtonsOverInclusiveFrameRanges) {
  const InputScript script = InputScript::parse("start@120-130,a@300,left-right@400-460");
  const auto at = [&](std::uint64_t frame) {
    // A fresh pad for each query keeps presses from one frame out of the next.
    GamePad pad;
    script.apply(frame, pad);
    return pad;
  };
  EXPECT_FALSE(at(119).start_pressed);
  EXPECT_TRUE(at(120).start_pressed);
  EXPECT_TRUE(at(130).start_pressed);
  EXPECT_FALSE(at(131).start_pressed);
  EXPECT_TRUE(at(300).a_pressed);
  EXPECT_FALSE(at(301).a_pressed);
  EXPECT_TRUE(at(460).left_right_pressed);
  EXPECT_FALSE(at(460).left_left_pressed);
}

TEST(InputScript, RejectsBadEntriesByName) {
  // Among these, "a@5-3" runs backwards, "a@0-3" starts below frame 1, and the trailing comma in
  // "a@1-2," leaves an empty entry.
  for (const char* text : {"jump@1-2", "a", "a@", "a@x-2", "a@5-3", "a@0-3", "a@1-2,", "a@1-2-3"}) {
    EXPECT_THROW(InputScript::parse(text), std::invalid_argument) << text;
  }
  try {
    InputScript::parse("a@1,jump@3");
  } catch (const std::invalid_argument& error) {
    // The message has to quote the faulty entry, not the valid "a@1" before it.
    EXPECT_NE(std::string(error.what()).find("jump@3"), std::string::npos);
  }
}

}  // namespace
}  // namespace korvane

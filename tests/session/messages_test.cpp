/*
 * Checks line_add and message_text: Japanese only for the exact language "ja" and English for
 * anything else, the CR LF line count of each multi-line message in each language, no empty text
 * or trailing break, and three ASCII full stops for an ellipsis.
 */
#include "session/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace updater {
namespace {

// The loops below walk only this list, so a Message value that is left out of it is not checked.
constexpr Message kAll[] = {Message::kCloseCaption,    Message::kAccessing,
                            Message::kAccessFailed,    Message::kSelectGame,
                            Message::kChecking,        Message::kNoUpdate,
                            Message::kMissingFiles,    Message::kUpToDate,
                            Message::kUpdateAvailable, Message::kUpdateAvailableOpenByHand};

// Counts CR LF pairs plus one, so a text with no pair, even an empty one, is one line; searching
// again from at + 2 steps past the pair just found.
std::size_t line_count(const std::u16string& text) {
  std::size_t lines = 1;
  for (std::size_t at = text.find(u"\r\n"); at != std::u16string::npos;
       at = text.find(u"\r\n", at + 2)) {
    ++lines;
  }
  return lines;
}

TEST(LineAdd, JoinsWithCarriageReturnLineFeedAndTouchesNothingElse) {
  EXPECT_EQ(line_add(u"a", u"b"), u"a\r\nb");
  EXPECT_EQ(line_add(u"", u"b"), u"\r\nb");
  // Nothing is trimmed or merged: the break that ends the first part and the blanks around the
  // second are kept, leaving an empty line between them.
  EXPECT_EQ(line_add(u"a\r\n", u" b "), u"a\r\n\r\n b ");
}

TEST(MessageText, OnlyExactlyJaSelectsJapanese) {
  EXPECT_EQ(message_text(Message::kCloseCaption, u"ja"), u"閉じる");
  // The language match is exact and case-sensitive: an upper-case tag, a trailing space, a longer
  // tag or an empty one all fall back to English.
  for (std::u16string_view other : {u"", u"JA", u"Ja", u"ja ", u"jap", u"en"}) {
    SCOPED_TRACE(std::string(other.begin(), other.end()));
    EXPECT_EQ(message_text(Message::kCloseCaption, other), u"Close");
    EXPECT_EQ(message_text(Message::kAccessFailed, other),
              u"Access failed. Please check the status of the network.");
  }
}

TEST(MessageText, MultiLineEntriesHaveTheirLineCountsInEachLanguage) {
  EXPECT_EQ(line_count(message_text(Message::kMissingFiles, u"ja")), 2u);
  EXPECT_EQ(line_count(message_text(Message::kMissingFiles, u"en")), 3u);
  EXPECT_EQ(line_count(message_text(Message::kUpdateAvailable, u"ja")), 4u);
  EXPECT_EQ(line_count(message_text(Message::kUpdateAvailable, u"en")), 3u);
  EXPECT_EQ(line_count(message_text(Message::kUpdateAvailableOpenByHand, u"ja")), 2u);
  EXPECT_EQ(line_count(message_text(Message::kUpdateAvailableOpenByHand, u"en")), 2u);
  EXPECT_EQ(message_text(Message::kUpdateAvailable, u"ja"),
            u"最新版がダウンロードできます。\r\n開いたブラウザから、ゲームの本体ファイルを\r\n"
            u"ダウンロードしてください。\r\nこのウィンドウは閉じてください。");
}

TEST(MessageText, EveryTextIsNonEmptyAndNeverEndsWithABreak) {
  for (Message message : kAll) {
    for (std::u16string_view language : {u"ja", u"en"}) {
      const std::u16string text = message_text(message, language);
      ASSERT_FALSE(text.empty());
      EXPECT_NE(text.back(), u'\n');
      EXPECT_NE(text.back(), u'\r');
      // Lines are separated by CR LF only: no lone CR or LF anywhere.
      EXPECT_EQ(std::count(text.begin(), text.end(), u'\r'),
                std::count(text.begin(), text.end(), u'\n'));
    }
  }
}

TEST(MessageText, EllipsesAreThreeFullStops) {
  for (Message message : {Message::kAccessing, Message::kChecking}) {
    for (std::u16string_view language : {u"ja", u"en"}) {
      const std::u16string text = message_text(message, language);
      EXPECT_TRUE(text.ends_with(u"...")) << static_cast<int>(message);
      // U+2026 is the single-character ellipsis, which these texts must not use.
      EXPECT_EQ(text.find(u'\u2026'), std::u16string::npos);
    }
  }
}

}  // namespace
}  // namespace updater

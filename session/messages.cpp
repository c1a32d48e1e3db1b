/*
 * Keeps the updater's user-facing texts in a fixed table that gives Japanese and English lines for
 * each Message. A text is built by finding the entry, choosing a language and joining its lines
 * with CR LF. Each language holds up to four lines and a count of how many are in use.
 */
#include "session/messages.h"

#include <array>
#include <cstddef>
#include <span>

namespace updater {
namespace {

using Lines = std::array<std::u16string_view, 4>;

struct Texts {
  Lines lines;
  // The number of lines in use, between 1 and 4; message_text reads only that many.
  std::size_t count;
};

struct Entry {
  Message message;
  Texts japanese;
  Texts english;
};

// A one-line text: count is 1 and the remaining slots stay empty.
constexpr Texts one(std::u16string_view line) { return {{line}, 1}; }

// Both update-available entries share this, so their first lines always match.
constexpr std::u16string_view kDownloadableJapanese = u"最新版がダウンロードできます。";
constexpr std::u16string_view kDownloadableEnglish = u"You can download the latest version.";

// "..." is three full stops in both languages; the Japanese texts use the
// ideographic full stop and comma.
constexpr std::array<Entry, 10> kEntries = {{
    {Message::kCloseCaption, one(u"閉じる"), one(u"Close")},
    {Message::kAccessing, one(u"ネットワークにアクセスしています..."),
     one(u"Accessing network...")},
    {Message::kAccessFailed, one(u"アクセスに失敗しました。ネットワークの状態を確認してください。"),
     one(u"Access failed. Please check the status of the network.")},
    {Message::kSelectGame, one(u"アップデートするゲームを選択してください。"),
     one(u"Please select the game you want to update.")},
    {Message::kChecking, one(u"必要なファイルが存在するかチェックしています..."),
     one(u"It is checking whether necessary files exist...")},
    {Message::kNoUpdate, one(u"ダウンロード可能なアップデート版がありません。"),
     one(u"There is no downloadable update version.")},
    {Message::kMissingFiles,
     {{u"過去バージョンのファイルが確認できないか、あるいはファイルに欠損があります。",
       u"アップデートしたいゲームの実行ファイルがあるフォルダで実行してください。"},
      2},
     {{u"Past version of file can not be checked or file is missing.",
       u"Please put this exe file in the folder where the exe file",
       u"of the past version of the game exists."},
      3}},
    {Message::kUpToDate, one(u"すでに最新版です。アップデートの必要はありません。"),
     one(u"It is already the latest version. No update is necessary.")},
    {Message::kUpdateAvailable,
     {{kDownloadableJapanese, u"開いたブラウザから、ゲームの本体ファイルを",
       u"ダウンロードしてください。", u"このウィンドウは閉じてください。"},
      4},
     {{kDownloadableEnglish, u"Please download the file of the game from the open web browser.",
       u"Please close this window."},
      3}},
    {Message::kUpdateAvailableOpenByHand,
     {{kDownloadableJapanese,
       u"ブラウザを開けませんでした。お手数ですが、下のアドレスをブラウザで開いてください。"},
      2},
     {{kDownloadableEnglish,
       u"The web browser could not be opened. Please open the address below by hand."},
      2}},
}};

}  // namespace

std::u16string line_add(std::u16string_view first, std::u16string_view second) {
  std::u16string joined;
  // Two extra units for CR LF, so the join allocates only once.
  joined.reserve(first.size() + 2 + second.size());
  joined.append(first);
  joined.append(u"\r\n");
  joined.append(second);
  return joined;
}

std::u16string message_text(Message message, std::u16string_view language_code) {
  for (const Entry& entry : kEntries) {
    if (entry.message != message) continue;
    // Any other code picks English, the empty code included.
    const Texts& texts = language_code == u"ja" ? entry.japanese : entry.english;
    std::u16string text(texts.lines[0]);
    for (std::u16string_view line : std::span(texts.lines).subspan(1, texts.count - 1)) {
      text = line_add(text, line);
    }
    return text;
  }
  // A value that has no entry in the table returns an empty text.
  return {};
}

}  // namespace updater

#pragma once

#include <string>
#include <vector>

namespace updater {

// The values of the one update session that a run of the program performs.
// Each is written by exactly one step and none is ever reset; the controller
// owns the flags, the server queries write the texts.
struct SessionValues {
  std::u16string LanguageCode;
  std::u16string BaseUrl;
  std::u16string SessionId;
  std::vector<std::u16string> GameIds;
  std::u16string SelectedGame;
  bool LoginDone = false;
  bool Button2Pushed = false;
  int TickState = 0;
  bool StepOk = false;
  // The last answer as one text, its lines joined with nothing between them.
  std::u16string ResponseText;
};

// The failure value of every server query.
inline constexpr std::u16string_view kFalse = u"False";

}  // namespace updater

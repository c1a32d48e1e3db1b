#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "session/session_view.h"

namespace updater::testing {

// A SessionView that keeps the window's state in plain fields and logs every
// call, so a test can check both the end state and the order of operations.
class RecordingView : public SessionView {
 public:
  void SetStatusText(std::u16string_view text) override;
  std::u16string GetStatusText() const override;
  void SetGameListVisible(bool visible) override;
  void SetGameListMultiSelect(bool multi_select) override;
  void AddGameListItem(std::u16string_view text) override;
  int GetGameListItemIndex() const override;
  void SetOkButtonVisible(bool visible) override;
  void SetCloseButtonText(std::u16string_view text) override;
  void TerminateApplication() override;

  std::u16string status;
  std::u16string close_caption;
  bool list_visible = true;  // a fresh window shows its controls until told otherwise
  bool multi_select = true;
  bool ok_visible = true;
  std::vector<std::u16string> items;
  int chosen_index = -1;
  int terminate_calls = 0;
  // One entry per call, e.g. "SetStatusText", "AddGameListItem".
  std::vector<std::string> calls;
};

}  // namespace updater::testing

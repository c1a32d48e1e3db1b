#include "tests/support/recording_view.h"

namespace updater::testing {

void RecordingView::SetStatusText(std::u16string_view text) {
  calls.emplace_back("SetStatusText");
  status = text;
}

std::u16string RecordingView::GetStatusText() const { return status; }

void RecordingView::SetGameListVisible(bool visible) {
  calls.emplace_back("SetGameListVisible");
  list_visible = visible;
}

void RecordingView::SetGameListMultiSelect(bool multi) {
  calls.emplace_back("SetGameListMultiSelect");
  multi_select = multi;
}

void RecordingView::AddGameListItem(std::u16string_view text) {
  calls.emplace_back("AddGameListItem");
  items.emplace_back(text);
}

int RecordingView::GetGameListItemIndex() const { return chosen_index; }

void RecordingView::SetOkButtonVisible(bool visible) {
  calls.emplace_back("SetOkButtonVisible");
  ok_visible = visible;
}

void RecordingView::SetCloseButtonText(std::u16string_view text) {
  calls.emplace_back("SetCloseButtonText");
  close_caption = text;
}

void RecordingView::TerminateApplication() {
  calls.emplace_back("TerminateApplication");
  ++terminate_calls;
}

}  // namespace updater::testing

// The game-list answer decoded as the query decodes it, into session values
// and a view that only counts. Either every entry becomes an id and an item
// and the OK button shows, or the decoding stops with std::out_of_range at an
// entry without a name and the OK button stays hidden.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "protocol/server/game_list_view.h"
#include "protocol/server/server_queries.h"
#include "protocol/server/session_values.h"

namespace {

class CountingListView : public updater::GameListView {
 public:
  void set_game_list_visible(bool visible) override { list_visible = visible; }
  void set_game_list_multi_select(bool multi) override { multi_select = multi; }
  void add_game_list_item(std::u16string_view text) override {
    ++items;
    if (text.find(u'#') != std::u16string_view::npos) {
      updater::fuzz::property_failed("a display name still holds the space stand-in");
    }
  }
  void set_ok_button_visible(bool visible) override { ok_visible = visible; }

  bool list_visible = false;
  bool multi_select = true;
  bool ok_visible = false;
  std::size_t items = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace updater;
  const std::u16string answer = fuzz::text_from_bytes(fuzz::as_bytes(data, size));
  SessionValues values;
  CountingListView view;
  bool stopped = false;
  try {
    decode_game_list(answer, values, view);
  } catch (const std::out_of_range&) {
    stopped = true;  // a malformed entry: the error the window reports
  }
  if (!view.list_visible || view.multi_select) fuzz::property_failed("the list was not set up");
  if (view.ok_visible == stopped) fuzz::property_failed("OK button and outcome disagree");
  if (!stopped && view.items != values.game_ids.size()) {
    fuzz::property_failed("ids and list items differ in number");
  }
  if (view.items > values.game_ids.size()) fuzz::property_failed("more items than ids");
  for (const std::u16string& id : values.game_ids) {
    if (id.find(u' ') != std::u16string::npos) fuzz::property_failed("an id holds a space");
  }
  return 0;
}

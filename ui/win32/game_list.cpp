#include "ui/win32/game_list.h"

#include <commctrl.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "ui/win32/wide_text.h"

namespace updater::win32 {
namespace {

constexpr UINT_PTR kKeyRuleId = 1;

bool modifier_down() {
  return (::GetKeyState(VK_SHIFT) & 0x8000) != 0 || (::GetKeyState(VK_CONTROL) & 0x8000) != 0 ||
         (::GetKeyState(VK_MENU) & 0x8000) != 0;
}

bool multi_select_style(HWND list) {
  return (::GetWindowLongPtrW(list, GWL_STYLE) & LBS_MULTIPLESEL) != 0;
}

// True when the current (caret) item is also chosen.
bool current_is_chosen(HWND list) {
  const LRESULT caret = ::SendMessageW(list, LB_GETCARETINDEX, 0, 0);
  if (caret < 0) return false;
  if (multi_select_style(list)) return ::SendMessageW(list, LB_GETSEL, caret, 0) > 0;
  return ::SendMessageW(list, LB_GETCURSEL, 0, 0) == caret;
}

LRESULT CALLBACK key_rule(HWND list, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                          DWORD_PTR) {
  if (message == WM_KEYDOWN && (wparam == VK_UP || wparam == VK_DOWN) && !modifier_down() &&
      ::SendMessageW(list, LB_GETCOUNT, 0, 0) > 0 && !current_is_chosen(list)) {
    const LRESULT caret = ::SendMessageW(list, LB_GETCARETINDEX, 0, 0);
    if (multi_select_style(list)) {
      ::SendMessageW(list, LB_SETSEL, FALSE, -1);
      ::SendMessageW(list, LB_SETSEL, TRUE, caret);
    } else {
      ::SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(caret), 0);
    }
    // As the list box tells of a choice made with the keys.
    ::SendMessageW(::GetParent(list), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(list), LBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(list));
    return 0;
  }
  if (message == WM_NCDESTROY) ::RemoveWindowSubclass(list, key_rule, kKeyRuleId);
  return ::DefSubclassProc(list, message, wparam, lparam);
}

std::vector<std::u16string> items_of(HWND list) {
  std::vector<std::u16string> texts;
  const LRESULT count = ::SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    // One more for the terminating NUL that LB_GETTEXT writes.
    std::u16string text(static_cast<std::size_t>(::SendMessageW(list, LB_GETTEXTLEN, i, 0)) + 1,
                        u'\0');
    const LRESULT length =
        ::SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()));
    text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    texts.push_back(std::move(text));
  }
  return texts;
}

}  // namespace

GameList::GameList(HWND parent, int control_id)
    : parent_(parent), control_id_(control_id), list_(create(false)) {}

GameList::~GameList() {
  if (list_ != nullptr && ::IsWindow(list_)) ::DestroyWindow(list_);
}

HWND GameList::create(bool multi_select) const {
  // Drawn by the window (draw_item): the list box itself puts the text at
  // the top of a row taller than it, where the focus frame runs along the
  // first line of the text.
  DWORD style = WS_CHILD | WS_CLIPSIBLINGS | WS_TABSTOP | WS_VSCROLL | WS_BORDER |
                LBS_NOINTEGRALHEIGHT | LBS_HASSTRINGS | LBS_NOTIFY | LBS_OWNERDRAWFIXED;
  if (multi_select) style |= LBS_MULTIPLESEL;
  HWND list = ::CreateWindowExW(0, L"LISTBOX", L"", style, 0, 0, 0, 0, parent_,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(control_id_)),
                                ::GetModuleHandleW(nullptr), nullptr);
  if (list == nullptr) throw std::runtime_error("cannot create the game list");
  ::SetWindowSubclass(list, key_rule, kKeyRuleId, 0);
  if (font_ != nullptr) ::SendMessageW(list, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  return list;
}

void GameList::set_multi_select(bool multi_select) {
  if (multi_select == multi_select_) return;
  HWND old = list_;
  HWND made = create(multi_select);
  RECT place{};
  ::GetWindowRect(old, &place);
  ::MapWindowPoints(nullptr, parent_, reinterpret_cast<POINT*>(&place), 2);
  // Just below the old one, which then goes: the new list takes its place in
  // the stacking and tab order. What was chosen is not carried over.
  ::SetWindowPos(made, old, place.left, place.top, place.right - place.left,
                 place.bottom - place.top, SWP_NOACTIVATE);
  list_ = made;
  multi_select_ = multi_select;
  add_items(items_of(old));
  const bool had_focus = ::GetFocus() == old;
  if (::IsWindowVisible(old)) ::ShowWindow(made, SW_SHOWNA);
  if (had_focus) ::SetFocus(made);
  ::DestroyWindow(old);
}

void GameList::set_font(HFONT font) {
  font_ = font;
  ::SendMessageW(list_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void GameList::add_items(const std::vector<std::u16string>& texts) {
  if (texts.empty()) return;
  // Drawn once after the whole batch, not once per item.
  ::SendMessageW(list_, WM_SETREDRAW, FALSE, 0);
  ::SendMessageW(list_, LB_INITSTORAGE, texts.size(), 0);
  for (const std::u16string& text : texts) {
    ::SendMessageW(list_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(text)));
  }
  ::SendMessageW(list_, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(list_, nullptr, TRUE);
}

void GameList::draw_item(const DRAWITEMSTRUCT& item) const {
  const RECT& row = item.rcItem;
  const bool frame = (item.itemState & ODS_FOCUS) != 0 && (item.itemState & ODS_NOFOCUSRECT) == 0;
  // The frame alone comes and goes by drawing it again over itself.
  if (item.itemAction == ODA_FOCUS) {
    if ((item.itemState & ODS_NOFOCUSRECT) == 0) ::DrawFocusRect(item.hDC, &row);
    return;
  }
  // An empty list with the focus.
  if (item.itemID == static_cast<UINT>(-1)) {
    if (frame) ::DrawFocusRect(item.hDC, &row);
    return;
  }
  const bool chosen = (item.itemState & ODS_SELECTED) != 0;
  ::FillRect(item.hDC, &row, ::GetSysColorBrush(chosen ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  const LRESULT length = ::SendMessageW(list_, LB_GETTEXTLEN, item.itemID, 0);
  if (length > 0) {
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    ::SendMessageW(list_, LB_GETTEXT, item.itemID, reinterpret_cast<LPARAM>(text.data()));
    HGDIOBJ old_font = font_ != nullptr ? ::SelectObject(item.hDC, font_) : nullptr;
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(item.hDC, &metrics);
    // The text in the middle of the row, as far from its left edge as from
    // the top: clear of the frame on every side.
    const int gap = std::max(1L, (row.bottom - row.top - metrics.tmHeight) / 2);
    RECT place{row.left + gap, row.top, row.right - gap, row.bottom};
    ::SetBkMode(item.hDC, TRANSPARENT);
    ::SetTextColor(item.hDC, ::GetSysColor(chosen ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    ::DrawTextW(item.hDC, text.c_str(), static_cast<int>(length), &place,
                DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    if (old_font != nullptr) ::SelectObject(item.hDC, old_font);
  }
  if (frame) ::DrawFocusRect(item.hDC, &row);
}

int GameList::chosen_index() const {
  if (!multi_select_) {
    const LRESULT chosen = ::SendMessageW(list_, LB_GETCURSEL, 0, 0);
    return chosen >= 0 ? static_cast<int>(chosen) : -1;
  }
  if (current_is_chosen(list_)) {
    return static_cast<int>(::SendMessageW(list_, LB_GETCARETINDEX, 0, 0));
  }
  const LRESULT count = ::SendMessageW(list_, LB_GETSELCOUNT, 0, 0);
  if (count <= 0) return -1;
  std::vector<int> chosen(static_cast<std::size_t>(count));
  ::SendMessageW(list_, LB_GETSELITEMS, chosen.size(), reinterpret_cast<LPARAM>(chosen.data()));
  return chosen.front();
}

}  // namespace updater::win32

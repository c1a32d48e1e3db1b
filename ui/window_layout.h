#pragma once

#include <array>

// What the Linux window and the Windows window must agree on: the caption,
// the client size, each control's place, size, font size and first text, the
// order the controls are created in (which is also their stacking order) and
// the tab order. Both windows read this one description, so they cannot drift
// apart. Nothing here depends on a window toolkit.
//
// Places, sizes and font sizes are in device-independent units: one unit is
// one pixel at 96 dots per inch, and each window scales them by its display's
// resolution. A font size is the height of the font's em square in those
// units; the font's family and style are each toolkit's standard ones.
namespace updater::layout {

inline constexpr char16_t kCaption[] = u"Brindlow Update";
inline constexpr int kClientWidth = 600;
inline constexpr int kClientHeight = 304;
// The game list's text: a little smaller than the status (18) and the
// buttons (20), so that seven names fit, in rows with room between them, so
// that the list reads as part of the same window.
inline constexpr int kGameListFontSize = 16;
inline constexpr int kGameListRowHeight = 24;

struct Rect {
  int left;
  int top;
  int width;
  int height;
};

enum class Control { kCloseButton, kStatusLabel, kEmptyLabel, kGameList, kOkButton };

struct ControlLayout {
  Control control;
  Rect place;
  int font_size;
  // The text the control is created with; the session replaces the close
  // button's at start.
  const char16_t* text;
};

// In creation order: a later control is drawn above an earlier one where
// they overlap (the game list covers part of the status label and all of
// the empty label).
inline constexpr std::array<ControlLayout, 5> kControls{{
    {Control::kCloseButton, {496, 248, 96, 41}, 20, u"閉じる"},
    {Control::kStatusLabel, {8, 8, 569, 161}, 18, u""},
    {Control::kEmptyLabel, {24, 144, 305, 23}, 16, u""},
    {Control::kGameList, {24, 40, 465, 177}, kGameListFontSize, u""},
    {Control::kOkButton, {216, 232, 97, 41}, 20, u"OK"},
}};

// The controls that Tab visits, in order. The status label takes the focus
// only when clicked (to select its text); the empty label never.
inline constexpr std::array<Control, 3> kTabOrder{Control::kCloseButton, Control::kGameList,
                                                  Control::kOkButton};

constexpr const ControlLayout& control_layout(Control control) {
  for (const ControlLayout& entry : kControls) {
    if (entry.control == control) return entry;
  }
  return kControls[0];  // unreachable: every Control has an entry
}

// `units` device-independent units at `dots_per_inch`, rounded to the
// nearest pixel.
constexpr int scaled(int units, int dots_per_inch) { return (units * dots_per_inch + 48) / 96; }

}  // namespace updater::layout

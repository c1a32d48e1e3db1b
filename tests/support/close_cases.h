#pragma once

#include <initializer_list>
#include <ostream>
#include <vector>

// The phases of a run and the ways of closing the window, and the cases that
// both windows' tests run: each window must end its loop with status 0 and
// ask nothing more, whichever way it is closed in whichever phase.
namespace updater::testing {

enum class Phase {
  kCreated,
  kWaitingForGame,
  kGameConfirmed,
  kFinished,
  kLoginFailed,
  kAfterErrorBox
};
enum class Close { kCloseButton, kEscape, kWindow };

struct CloseCase {
  const char* what;
  Phase phase;
  Close how;
};

inline void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.what; }

// The shared cases, then a window's own `extra` ones.
inline std::vector<CloseCase> close_cases(std::initializer_list<CloseCase> extra = {}) {
  std::vector<CloseCase> cases{
      {"Created", Phase::kCreated, Close::kCloseButton},
      {"WaitingForGame", Phase::kWaitingForGame, Close::kCloseButton},
      {"GameConfirmed", Phase::kGameConfirmed, Close::kCloseButton},
      {"Finished", Phase::kFinished, Close::kCloseButton},
      {"LoginFailed", Phase::kLoginFailed, Close::kCloseButton},
      {"WindowClosedWhileListShown", Phase::kWaitingForGame, Close::kWindow},
      {"EscapeAtStart", Phase::kCreated, Close::kEscape},
      {"EscapeWhileListShown", Phase::kWaitingForGame, Close::kEscape},
      {"EscapeAfterOutcome", Phase::kFinished, Close::kEscape},
  };
  cases.insert(cases.end(), extra);
  return cases;
}

}  // namespace updater::testing

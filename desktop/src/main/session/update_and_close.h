// Update reports and the close path. A report replaces the stored update
// status, keeps the newest ready update (removing the one it replaces) and
// reaches the "/mine" page. A close stops mining first; only a confirmed stop
// goes on to install a ready update and end the loop. A close asked for again
// after one whose stop was not confirmed ends the loop after one more attempt,
// whatever its outcome, so the window can always be closed. Every call is
// made with the state lock held.
#pragma once

#include <string>

#include "main/session/desktop_notifier.h"
#include "main/session/seams.h"
#include "main/session/session_control.h"
#include "main/session/shell_events.h"
#include "main/session/shell_state.h"

namespace kestrova {

struct CloseWorld {
  Page& page;
  LoopControl& loop;
  UpdateInstaller& installer;
  UpdateDirRemover& remover;
  ErrorSink& errors;                    // the line of a close that leaves a member behind
  DesktopNotifier* notifier = nullptr;  // none: the desktop is not told
  std::string origin;                   // the selected server origin
};

class UpdateAndClose {
 public:
  UpdateAndClose(ShellState& state, SessionControl& session, CloseWorld world)
      : state_(state), session_(session), world_(std::move(world)) {}

  void on_update_status(const UpdateStatusChanged& changed);
  // True when the window may close (the loop has been ended). A stop that is
  // not confirmed keeps the window, and the page and the desktop are told;
  // the next close that is not confirmed either leaves a console line and
  // ends the loop without installing.
  bool on_close_requested();

 private:
  ShellState& state_;
  SessionControl& session_;
  CloseWorld world_;
  bool close_refused_ = false;
};

}  // namespace kestrova

// The window's close. A close stops mining first; only a confirmed stop goes
// on to install a ready update and end the loop. A close asked for again
// after one whose stop was not confirmed ends the loop after one more
// attempt, whatever its outcome, so the window can always be closed. Every
// call is made with the state lock held.
#pragma once

#include "main/shell/desktop_notifier.h"
#include "main/shell/seams.h"
#include "main/shell/session_control.h"
#include "main/shell/update_reports.h"

namespace kestrova {

// The console line of a close that ends the program while the miner's stop
// is still unconfirmed: "Kestrova close: Closed without confirming that the
// miner stopped: {full form with path}\n".
std::string unconfirmed_close_line(const Error& stop_error);

struct CloseWorld {
  Page& page;
  LoopControl& loop;
  UpdateInstaller& installer;
  ErrorSink& errors;                    // the line of a close that leaves a member behind
  DesktopNotifier* notifier = nullptr;  // none: the desktop is not told
};

class ClosePath {
 public:
  ClosePath(SessionControl& session, UpdateReports& updates, CloseWorld world)
      : session_(session), updates_(updates), world_(world) {}

  // True when the window may close (the loop has been ended). A stop that is
  // not confirmed keeps the window, and the page and the desktop are told;
  // the next close that is not confirmed either leaves a console line and
  // ends the loop without installing.
  bool on_close_requested();

 private:
  SessionControl& session_;
  UpdateReports& updates_;
  CloseWorld world_;
  bool close_refused_ = false;
};

}  // namespace kestrova

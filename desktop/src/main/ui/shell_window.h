// The shell's one window: its title, size limits and icon, the box the web
// view goes into, and its close button, which ends nothing by itself: a
// close goes to the controller once it is attached (one asked for before
// that is remembered), and a close during a handler's nested loop (the
// consent dialog) is ignored. Also the dialog a second copy shows.
#pragma once

#include <functional>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkBox GtkBox;

namespace kestrova {

class ShellController;

// The "already open" message of a second copy, waited for until dismissed.
void show_already_open();

class ShellWindow {
 public:
  // Builds the window and shows it at once.
  ShellWindow();
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  // Closes go to `controller` from now on; a close asked for earlier is
  // handled as the window's close once the event loop runs.
  void attach(ShellController& controller);
  // Runs a handler; a close asked for meanwhile is ignored.
  void while_busy(const std::function<void()>& handler);

  GtkWidget* window = nullptr;  // lives as long as the process
  GtkBox* box = nullptr;        // holds the web view

 private:
  static int on_delete_event(GtkWidget*, void*, void* self);
  static int on_early_close(void* self);

  ShellController* controller_ = nullptr;
  bool busy_ = false;
  // A close asked for before the controller exists (during the server
  // probe); it is acted on once the event loop runs.
  bool asked_early_ = false;
};

}  // namespace kestrova

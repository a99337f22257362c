// The desktop clipboard as the shell uses it (the real one is
// ui/gtk_clipboard).
#pragma once

#include <memory>
#include <string>

namespace kestrova {

// An open connection to the desktop clipboard; text set through it stays
// available to other programs while the holder lives.
class ClipboardHolder {
 public:
  virtual ~ClipboardHolder() = default;
  virtual bool set_text(const std::string& text) = 0;
};

class ClipboardSource {
 public:
  virtual ~ClipboardSource() = default;
  // A new connection, or nullptr when none can be opened.
  virtual std::unique_ptr<ClipboardHolder> open_clipboard() = 0;
};

}  // namespace kestrova

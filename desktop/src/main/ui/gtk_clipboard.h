// The real ClipboardSource: the desktop clipboard through GTK.
#pragma once

#include <memory>

#include "main/shell/seams.h"

namespace kestrova {

// The desktop clipboard through GTK; GTK keeps serving the text to other
// programs while the process runs.
class GtkClipboardSource final : public ClipboardSource {
 public:
  std::unique_ptr<ClipboardHolder> open_clipboard() override;
};

}  // namespace kestrova

// The real ConsentPrompt: the modal question asked before every start,
// with the texts of shell/consent_text.
#pragma once

#include <string>

#include "main/shell/seams.h"

typedef struct _GtkWindow GtkWindow;

namespace kestrova {

// The modal question dialog, transient for `parent`; only the accept
// response counts as consent.
class DialogConsentPrompt final : public ConsentPrompt {
 public:
  explicit DialogConsentPrompt(GtkWindow* parent) : parent_(parent) {}
  bool ask(const std::string& worker_name) override;

 private:
  GtkWindow* parent_;
};

}  // namespace kestrova

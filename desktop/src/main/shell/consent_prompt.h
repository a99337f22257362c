// The user's consent to each start, as the shell asks for it (the real one is
// the modal dialog of ui/consent_dialog, with the texts of consent_text).
#pragma once

#include <string>

namespace kestrova {

// Blocks until the user answers: true only for the accept response.
class ConsentPrompt {
 public:
  virtual ~ConsentPrompt() = default;
  virtual bool ask(const std::string& worker_name) = 0;
};

}  // namespace kestrova

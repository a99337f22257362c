#include "update/apply_update.h"

namespace kestrova {

Status run_apply_update(const std::string&, const std::string&) {
  return Error("Update installation is not built yet");
}

}  // namespace kestrova

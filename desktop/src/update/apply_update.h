// Installing a downloaded update over the running AppImage.
#pragma once

#include <string>

#include "platform/error.h"

namespace kestrova {

// The --apply-update DIR TARGET launch mode.
Status run_apply_update(const std::string& update_dir, const std::string& target);

}  // namespace kestrova

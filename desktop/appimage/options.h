// What the runtime was asked to do, read from its own command line. Only
// the first argument can be one of the runtime's options; every other
// argument, and any first argument that is not exactly one of them, belongs
// to the program inside the image.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace kestrova::appimage {

enum class Mode { kRun, kExtract, kMount, kOffset, kHelp, kVersion };

struct Request {
  Mode mode = Mode::kRun;
  // --appimage-extract's pattern; none extracts everything.
  std::optional<std::string> pattern;
  // For kRun: the arguments handed on to AppRun, in order.
  std::vector<std::string> app_args;
};

// `args` is argv without argv[0]. A runtime option with an argument it does
// not take is an error naming the option.
Result<Request> parse_request(const std::vector<std::string>& args);

// The text --appimage-help prints.
std::string help_text(const std::string& program);

}  // namespace kestrova::appimage

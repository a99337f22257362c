/*
 * Turns the runtime's arguments into a Request by looking at the first one alone, and builds the
 * help text. --appimage-extract is handled apart because it may carry one pattern; the other
 * options go through a table and refuse anything after them. Whatever matches neither becomes a
 * kRun request that keeps the full argument list.
 */
#include "appimage/options.h"

namespace kestrova::appimage {

Result<Request> parse_request(const std::vector<std::string>& args) {
  Request request;
  if (args.empty()) return request;
  const std::string& first = args.front();
  // The empty list has returned above, so this cannot wrap below zero. For {"--appimage-extract",
  // "*.md"} it is 1 and args[1] is the pattern.
  const std::size_t extra = args.size() - 1;
  struct Option {
    const char* name;
    Mode mode;
  };
  static constexpr Option kNoArgument[] = {
      {"--appimage-mount", Mode::kMount},
      {"--appimage-offset", Mode::kOffset},
      {"--appimage-help", Mode::kHelp},
      {"--appimage-version", Mode::kVersion},
  };
  if (first == "--appimage-extract") {
    if (extra > 1) return Error("--appimage-extract takes at most one pattern");
    request.mode = Mode::kExtract;
    if (extra == 1) request.pattern = args[1];
    return request;
  }
  for (const Option& option : kNoArgument) {
    if (first != option.name) continue;
    if (extra > 0) return Error(std::string(option.name) + " takes no argument");
    request.mode = option.mode;
    return request;
  }
  // The first argument stays in the list: {"report", "--appimage-offset"} is handed on as both
  // words, with the mode still kRun.
  request.app_args = args;
  return request;
}

std::string help_text(const std::string& program) {
  return "Usage: " + program + " [ARGUMENT...]\n"
         "Runs the program inside this AppImage with every ARGUMENT.\n"
         "\n"
         "Options (only as the first argument):\n"
         "  --appimage-extract [PATTERN]  extract the image, or the entries whose path\n"
         "                                matches PATTERN, into ./squashfs-root\n"
         "  --appimage-mount              mount the image, print the mount point and\n"
         "                                wait until interrupted\n"
         "  --appimage-offset             print where the image starts in this file\n"
         "  --appimage-help               print this text\n"
         "  --appimage-version            print the runtime's version\n"
         "\n"
         "APPIMAGE_EXTRACT_AND_RUN=1 runs the program from a temporary extraction\n"
         "instead of a FUSE mount.\n";
}

}  // namespace kestrova::appimage

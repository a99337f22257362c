/*
 * Maps each reason mining ended to one fixed sentence, with empty text for a value outside the
 * enum.
 */
#include "main/shell/desktop_notifier.h"

namespace kestrova {

std::string notice_body(MiningEnd end) {
  switch (end) {
    case MiningEnd::kCrashed:
      return "Mining stopped unexpectedly. Open Kestrova and press Start mining to continue.";
    case MiningEnd::kStopNotConfirmed:
      return "Kestrova could not confirm that mining stopped. Open it and press Stop mining again.";
  }
  return {};
}

}  // namespace kestrova

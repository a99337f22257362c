/*
 * Builds the consent dialog's body by plain appends, with the worker name and the miner's version
 * constant filled into otherwise fixed text.
 */
#include "main/shell/consent_text.h"

#include "miner/miner_install.h"

namespace kestrova {

std::string consent_secondary_text(std::string_view worker_name) {
  std::string text = "Kestrova will mine Pearl with your graphics card for the Roblox account \"";
  // The name goes between the quotes byte for byte; an empty one leaves an empty pair.
  text += worker_name;
  text += "\".\n\n";
  text += "\u2022 It uses your graphics card and electricity, so your PC may run warmer and louder.\n";
  text += "\u2022 The first time, it downloads PeakMiner ";
  text += kMinerVersion;
  text += ", a third-party miner, and checks it against a pinned fingerprint.\n";
  text += "\u2022 Mining work goes to the Kestrova pool. You earn Robux for it after the pool pays out.\n";
  text += "\u2022 Mining stops when you press Stop mining or close Kestrova. Your security settings are not changed.";
  return text;
}

}  // namespace kestrova

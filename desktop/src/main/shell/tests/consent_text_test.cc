// The consent dialog's texts, to the letter.
#include "main/shell/consent_text.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(ConsentText, ExactLines) {
  EXPECT_EQ(consent_secondary_text("alice_1"),
            "Kestrova will mine Pearl with your graphics card for the Roblox account \"alice_1\".\n"
            "\n"
            "\xE2\x80\xA2 It uses your graphics card and electricity, so your PC may run warmer and louder.\n"
            "\xE2\x80\xA2 The first time, it downloads PeakMiner 2.21.0, a third-party miner, and checks it "
            "against a pinned fingerprint.\n"
            "\xE2\x80\xA2 Mining work goes to the Kestrova pool. You earn Robux for it after the pool pays out.\n"
            "\xE2\x80\xA2 Mining stops when you press Stop mining or close Kestrova. Your security settings "
            "are not changed.");
}

}  // namespace
}  // namespace kestrova

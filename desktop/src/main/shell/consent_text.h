// The texts of the consent dialog shown on every start.
#pragma once

#include <string>
#include <string_view>

namespace kestrova {

inline constexpr const char* kConsentPrimaryText = "Start mining?";
inline constexpr const char* kConsentCancelLabel = "Cancel";
inline constexpr const char* kConsentAcceptLabel = "Start mining";

// Six lines joined by line feeds, none at the end; bullets are U+2022 and a space.
std::string consent_secondary_text(std::string_view worker_name);

}  // namespace kestrova

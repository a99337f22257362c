// The host of an http or https URL: a domain, an IPv4 address in any of its
// number forms, or a bracketed IPv6 literal. The domain is percent-decoded
// and lower-cased; addresses come back in their canonical serialisation.
// Hosts beyond ASCII or with ACE labels would need IDNA processing, so they
// are refused rather than guessed at.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace kestrova {

// The serialised host for `input` (the host text of an authority, without
// user info or port), or the reason it is not a host.
Result<std::string> parse_url_host(std::string_view input);

}  // namespace kestrova

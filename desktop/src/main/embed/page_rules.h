// Which pages the shell trusts, and which foreign links it hands to the
// desktop's browser.
//
// The trusted pages are exactly "/mine" and "/payouts" on the selected server
// origin, without credentials; query and fragment are free. The same test
// guards navigation, the bridge and the update-status push.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

inline constexpr std::string_view kMinePath = "/mine";
inline constexpr std::string_view kPayoutsPath = "/payouts";

// The page path ("/mine" or "/payouts") when `url` is a trusted page of
// `origin`; nullopt for anything else, including text that does not parse.
std::optional<std::string> trusted_page_path(std::string_view url, std::string_view origin);

class Page;

// trusted_page_path of the URL `page` shows now; nothing when it cannot be read.
std::optional<std::string> trusted_page_now(Page& page, std::string_view origin);

// An https URL on `profile_host`, without credentials, whose path starts
// with "/users/".
bool is_roblox_profile_url(std::string_view url, std::string_view profile_host);

// For a Roblox profile URL, its re-serialisation by the URL parser: what the
// desktop's browser is handed, so that it sees exactly the URL that was
// checked and never the page's raw text. Nothing for any other URL.
std::optional<std::string> roblox_profile_href(std::string_view url, std::string_view profile_host);

// What a refused navigation or new-window request to `url` hands to the
// desktop's browser: its roblox_profile_href, or nothing. Requests that only
// a document's link activation, form submission or window.open can make (new
// windows, link clicks) count only when `activated`, the top document's own
// report for this decision, names the same profile; others (scripts, forms
// for the same window, redirects) need no report.
std::optional<std::string> profile_to_open(std::string_view url, std::string_view profile_host,
                                           bool needs_activation,
                                           const std::optional<std::string>& activated);

// The profile address on `profile_host` that openRobloxProfile opens.
std::string roblox_profile_address(std::string_view profile_host);

}  // namespace kestrova

#include "main/embed/page_rules.h"

#include "main/shell/seams.h"
#include "platform/url.h"

namespace kestrova {

std::optional<std::string> trusted_page_path(std::string_view url, std::string_view origin) {
  auto parsed = parse_url(url);
  if (!parsed) return std::nullopt;
  if (parsed->origin() != origin || parsed->has_credentials()) return std::nullopt;
  if (parsed->path == kMinePath || parsed->path == kPayoutsPath) return parsed->path;
  return std::nullopt;
}

std::optional<std::string> trusted_page_now(Page& page, std::string_view origin) {
  auto url = page.current_url();
  if (!url) return std::nullopt;
  return trusted_page_path(*url, origin);
}

bool is_roblox_profile_url(std::string_view url, std::string_view profile_host) {
  return roblox_profile_href(url, profile_host).has_value();
}

std::optional<std::string> roblox_profile_href(std::string_view url, std::string_view profile_host) {
  auto parsed = parse_url(url);
  if (!parsed) return std::nullopt;
  if (parsed->scheme != "https" || parsed->host != profile_host || parsed->has_credentials() ||
      !parsed->path.starts_with("/users/")) {
    return std::nullopt;
  }
  return parsed->href();
}

std::optional<std::string> profile_to_open(std::string_view url, std::string_view profile_host,
                                           bool needs_activation,
                                           const std::optional<std::string>& activated) {
  auto href = roblox_profile_href(url, profile_host);
  if (!href || !needs_activation) return href;
  if (!activated || roblox_profile_href(*activated, profile_host) != href) return std::nullopt;
  return href;
}

std::string roblox_profile_address(std::string_view profile_host) {
  return "https://" + std::string(profile_host) + "/users/profile";
}

}  // namespace kestrova

#include "schedule/pause_rules.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/atomic_file.h"
#include "platform/data_dir.h"
#include "platform/fd_io.h"
#include "platform/unique_fd.h"

namespace kestrova {
namespace {

// The file is a couple of dozen bytes; anything far larger is not ours.
constexpr std::size_t kMaxFileBytes = 4 * 1024;

// A regular file only: a symlink or a directory in its place is refused.
Result<std::string> read_rules_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return Error::os(path, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return Error::os(path, errno);
  if (!S_ISREG(info.st_mode)) return Error("not a regular file");
  return read_all(fd.get(), kMaxFileBytes);
}

}  // namespace

Result<PauseRules> pause_rules_from_json(const Json& value) {
  const Error refused("Invalid pause rules",
                      Error("expected {\"battery\":bool,\"busy\":bool,\"heat\":bool}"));
  if (!value.is_object()) return refused;
  auto battery = value.find("battery");
  auto busy = value.find("busy");
  auto heat = value.find("heat");
  const bool has_heat = heat != value.end();
  if (value.size() != (has_heat ? 3u : 2u) || battery == value.end() || busy == value.end() ||
      !battery->is_boolean() || !busy->is_boolean() || (has_heat && !heat->is_boolean())) {
    return refused;
  }
  return PauseRules{battery->get<bool>(), busy->get<bool>(), !has_heat || heat->get<bool>()};
}

Result<PauseRules> pause_rules_from_file_text(std::string_view text) {
  // The JSON reader stops at a NUL byte and skips a leading byte-order mark;
  // neither belongs in a JSON text.
  if (text.find('\0') != std::string_view::npos || text.starts_with("\xEF\xBB\xBF")) {
    return Error("not a JSON text");
  }
  auto json = parse_json_strict(text);
  if (!json) return json.error();
  return pause_rules_from_json(*json);
}

Json pause_rules_to_json(const PauseRules& rules) {
  Json out = Json::object();
  out["battery"] = rules.battery;
  out["busy"] = rules.busy;
  out["heat"] = rules.heat;
  return out;
}

std::string pause_rules_file_text(const PauseRules& rules) {
  return pause_rules_to_json(rules).dump();
}

Status save_pause_rules_in(const std::filesystem::path& dir, const PauseRules& rules) {
  if (auto st = ensure_dir(dir); !st) return st.error().wrap("Cannot save the pause rules");
  if (auto st = write_file_atomically(dir / kPauseRulesFileName, pause_rules_file_text(rules), 0600);
      !st) {
    return st.error().wrap("Cannot save the pause rules");
  }
  return Status::Ok();
}

LoadedPauseRules load_pause_rules_from(const std::filesystem::path& dir) {
  auto text = read_rules_file(dir / kPauseRulesFileName);
  if (!text) {
    // A missing file is the usual first run, not a fault.
    struct stat info {};
    if (::lstat((dir / kPauseRulesFileName).c_str(), &info) != 0 && errno == ENOENT) return {};
    return {PauseRules{}, text.error().wrap("Cannot read " + std::string(kPauseRulesFileName))};
  }
  auto rules = pause_rules_from_file_text(*text);
  if (!rules) {
    return {PauseRules{}, rules.error().wrap("Cannot read " + std::string(kPauseRulesFileName))};
  }
  return {*rules, std::nullopt};
}

}  // namespace kestrova

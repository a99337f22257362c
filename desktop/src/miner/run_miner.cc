#include "miner/run_miner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/crypto.h"
#include "platform/fd_io.h"
#include "platform/spawn.h"
#include "platform/temp_files.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace kestrova {
namespace {

bool filtered_name(std::string_view name) {
  const std::string upper = ascii_upper(name);
  for (std::string_view prefix : {"FORGE_", "PEAK_", "KESTROVA_POOL_"})
    if (upper.starts_with(prefix)) return true;
  return false;
}

// Copies `from` to a new file `to` and makes it executable for the owner,
// hashing the bytes as they are written: what gets launched is exactly what
// matched the pin, whatever happens to `from` meanwhile.
Status copy_verified(const std::filesystem::path& from, const std::filesystem::path& to,
                     const std::string& expected_sha256) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return Error::os(from, errno);
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return Error::os(to, errno);
  auto write_copy = [&](std::string_view chunk) { return write_all(out.get(), chunk); };
  auto digest = sha256_fd_hex(in.get(), write_copy);
  if (!digest) return digest.error();
  if (*digest != expected_sha256) return Error("Miner signature hash mismatch");
  if (::fchmod(out.get(), 0700) != 0) return Error::os(to, errno);
  // A close error may be a late write error.
  if (::close(out.release()) != 0) return Error::os(to, errno);
  return Status::Ok();
}

// Steps 2 to 5 inside an existing launch directory.
Status launch_in(const std::filesystem::path& launch_dir, const std::filesystem::path& installed,
                 const std::string& expected_sha256, const std::string& worker_name,
                 const PoolConfig& config, int log_fd) {
  const std::filesystem::path copy = launch_dir / "peakminer";
  if (Status copied = copy_verified(installed, copy, expected_sha256); !copied.ok()) return copied;

  std::vector<std::string> env = miner_environment(current_environment(), config, worker_name);

  if (!copy.has_parent_path()) return Error("Missing miner directory");
  const std::filesystem::path work_dir = copy.parent_path();

  SpawnOptions options;
  options.args = {copy.string()};
  options.environment = std::move(env);
  options.out = StdioAction::from_fd(log_fd);
  options.err = StdioAction::from_fd(log_fd);
  options.working_dir = work_dir;
  // No group of its own: it stays in the worker's, so a kill of the group
  // ends the miner too.
  Result<Child> miner = spawn(options);
  // The cause is the system's words alone ("Permission denied"), without the
  // path: the session log tells the user why, and the private copy's path
  // tells them nothing.
  if (!miner.ok()) return Error("Could not launch verified miner", Error(miner.error().message()));
  Result<ExitStatus> status = miner->reap();
  if (!status.ok()) return status.error();
  if (status->success()) return Status::Ok();
  return Error("Miner exited unexpectedly");
}

}  // namespace

std::vector<std::string> miner_environment(const std::vector<std::string>& inherited,
                                           const PoolConfig& config,
                                           const std::string& worker_name) {
  std::vector<std::string> env;
  for (const std::string& entry : inherited) {
    std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    if (!filtered_name(name)) env.push_back(entry);
  }
  env.push_back("PEAK_POOL=" + (config.tls ? "stratum+ssl://" + config.pool : config.pool));
  env.push_back("PEAK_WALLET=" + config.wallet + "." + worker_name);
  env.push_back("PEAK_COIN=" + config.algorithm);
  return env;
}

Status run_miner(const std::filesystem::path& installed, const std::string& expected_sha256,
                 const std::string& worker_name, const PoolConfig& config, int log_fd,
                 const std::filesystem::path& data_dir) {
  // Private to this user, so nobody else can swap the copy before it runs.
  // Dropping the handle removes the launch directory and everything in it,
  // whatever the outcome of the launch.
  Result<TempDir> launch_dir = TempDir::create(data_dir, 0700);
  if (!launch_dir.ok()) return launch_dir.error();
  return launch_in(launch_dir->path(), installed, expected_sha256, worker_name, config, log_fd);
}

}  // namespace kestrova

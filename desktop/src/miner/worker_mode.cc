#include "miner/worker_mode.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "miner/run_miner.h"
#include "miner/worker_name.h"
#include "platform/build_config.h"
#include "platform/data_dir.h"
#include "platform/fd_io.h"
#include "platform/parent_link.h"
#include "platform/process_tree.h"
#include "platform/temp_files.h"
#include "platform/unique_fd.h"

namespace kestrova {
namespace {

// As long as the shell waits for a stopped session.
constexpr std::chrono::seconds kDescendantsEndLimit{5};

}  // namespace

std::string session_log_header() {
  return "Kestrova: PeakMiner " + std::string(kMinerVersion) + ", mining explicitly started by user.\n";
}

std::string session_failure_line(const Error& error) {
  return "Miner stopped: " + error.full_without_path() +
         ". If Windows Security blocked a file, review Protection history; no security settings "
         "were modified.\n";
}

Status run_worker_session(const std::string& name, const PoolConfig& config,
                          const MinerSource& source) {
  Result<InstanceLock> lock = acquire_instance_lock("miner.lock");
  if (!lock.ok()) return lock.error();
  if (std::holds_alternative<LockBusy>(*lock)) return Error("Another Kestrova miner is already running");
  // Held until this function returns; the kernel releases it if we are killed.
  UniqueFd lock_fd = std::move(std::get<LockAcquired>(*lock).fd);

  Result<std::filesystem::path> dir = data_dir();
  if (!dir.ok()) return dir.error();
  // A session killed from outside never removes its launch directory nor a
  // partial download; with the lock held none of them can be in use.
  remove_leftover_temps(*dir, TempKind::kDirectory);
  remove_leftover_temps(*dir / "miners", TempKind::kFile);

  // The log is truncated and written on every start: a link planted in its
  // place must not redirect that to another file.
  const std::filesystem::path log_path = *dir / kSessionLogName;
  UniqueFd log(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!log) return Error::os(log_path, errno);
  // Earlier versions left it readable by everyone; it stays private from now on.
  if (::fchmod(log.get(), 0600) != 0) return Error::os(log_path, errno);
  if (Status header = write_all(log.get(), session_log_header()); !header.ok()) return header;

  Status mined = [&]() -> Status {
    Result<std::filesystem::path> installed = ensure_miner_installed(source, *dir);
    if (!installed.ok()) return installed.error();
    return run_miner(*installed, source.sha256, name, config, log.get(), *dir);
  }();
  if (!mined.ok()) {
    (void)write_all(log.get(), session_failure_line(mined.error()));
    return mined;
  }
  return Status::Ok();
}

Status run_worker(const std::string& name) {
  if (!valid_worker_name(name)) return Error("Invalid username");
  if (Status handshake = receive_handshake(STDIN_FILENO); !handshake.ok()) return handshake;
  const pid_t self = ::getpid();
  if (::getpgrp() != self) return Error("Missing process group");
  // Whatever the miner starts stays below this process, even a child that
  // leaves the group or the session or whose parent dies.
  if (Status adopting = become_child_subreaper(); !adopting.ok()) return adopting;
  try {
    std::thread(watch_parent_link, STDIN_FILENO, self).detach();
  } catch (const std::system_error&) {
    std::abort();
  }
  Result<PoolConfig> from_env = pool_config_from_env();
  if (!from_env.ok()) return from_env.error();
  Result<PoolConfig> config = validate_pool_config(std::move(*from_env));
  if (!config.ok()) return config.error();
  Status session = run_worker_session(name, *config, default_miner_source());
  // The miner has ended; nothing it started may outlive the session.
  (void)end_own_descendants(std::chrono::steady_clock::now() + kDescendantsEndLimit);
  return session;
}

}  // namespace kestrova

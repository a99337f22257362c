// The real desktop services behind the seams: the URL launcher, the GTK
// clipboard, the consent dialog, worker processes, start threads and the
// update installation on close.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "main/gtk/event_loop.h"
#include "main/session/seams.h"

namespace kestrova {

// Starts `program` (looked up on PATH) with the target as its one argument,
// from an argument vector, never through a shell, with its standard streams
// on /dev/null and no other descriptor of the shell, and returns at once. A
// child watch on the thread-default main context reaps it and runs `done`
// with whether it ended with status 0; a launcher that cannot be started gets
// `done(false)` from an idle callback. Launchers still running when the
// opener is dropped are reaped as they end, but their `done` no longer runs.
class LauncherOpener final : public Opener {
 public:
  explicit LauncherOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
  void open(const std::string& target, Done done) override;

 private:
  std::string program_;
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

// The desktop clipboard through GTK; GTK keeps serving the text to other
// programs while the process runs.
class GtkClipboardSource final : public ClipboardSource {
 public:
  std::unique_ptr<ClipboardHolder> open_clipboard() override;
};

// The modal question dialog, transient for `parent`; only the accept
// response counts as consent.
class DialogConsentPrompt final : public ConsentPrompt {
 public:
  explicit DialogConsentPrompt(GtkWindow* parent) : parent_(parent) {}
  bool ask(const std::string& worker_name) override;

 private:
  GtkWindow* parent_;
};

// Workers are this executable in --miner-worker mode with the pool settings
// in KESTROVA_POOL_*, in a new process group, behind a parent-link pipe.
class ProcessWorkerSpawner final : public WorkerSpawner {
 public:
  Result<std::unique_ptr<Worker>> spawn(const std::string& worker_name,
                                        const PoolConfig& pool) override;
};

// One detached thread per start: fetches the pool settings from `origin` and
// posts StartReady.
class ThreadStartLauncher final : public StartLauncher {
 public:
  ThreadStartLauncher(std::string origin, ShellLoop::Proxy proxy)
      : origin_(std::move(origin)), proxy_(std::move(proxy)) {}
  Status launch(StartJob job) override;

 private:
  std::string origin_;
  ShellLoop::Proxy proxy_;
};

class ShellLoopControl final : public LoopControl {
 public:
  explicit ShellLoopControl(ShellLoop& loop) : loop_(loop) {}
  void quit() override { loop_.quit(); }

 private:
  ShellLoop& loop_;
};

// Installs onto the running AppImage; every error is dropped.
class AppImageInstaller final : public UpdateInstaller {
 public:
  explicit AppImageInstaller(std::string origin) : origin_(std::move(origin)) {}
  void install(const std::filesystem::path& update_dir) override;

 private:
  std::string origin_;
};

class FsUpdateDirRemover final : public UpdateDirRemover {
 public:
  void remove(const std::filesystem::path& update_dir) override;
};

}  // namespace kestrova

// Fakes of the shell's seams for the decision-logic tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "main/shell/controller.h"
#include "platform/build_config.h"

namespace kestrova::testing {

// Records what the shell told the page, in order.
struct PageCall {
  enum Kind { kReply, kScheduleChanged, kMinerCrashed, kStopFailed, kUpdateStatus };
  Kind kind;
  std::uint64_t id = 0;  // a reply's request
  bool ok = true;        // a reply's outcome
  Json value;            // a reply's value or a pushed object
};

struct FakePage : Page {
  std::optional<std::string> url;
  std::vector<PageCall> calls;
  void reply(const Message& request, const ActionResult& result) override {
    calls.push_back({PageCall::kReply, request.id, result.ok(), result.ok() ? *result : Json()});
  }
  void schedule_changed(const Json& state) override {
    calls.push_back({PageCall::kScheduleChanged, 0, true, state});
  }
  void miner_crashed() override { calls.push_back({PageCall::kMinerCrashed, 0, true, Json()}); }
  void stop_failed() override { calls.push_back({PageCall::kStopFailed, 0, true, Json()}); }
  void update_status(const Json& status) override {
    calls.push_back({PageCall::kUpdateStatus, 0, true, status});
  }
  std::optional<std::string> current_url() override { return url; }

  long count(PageCall::Kind kind) const {
    return std::count_if(calls.begin(), calls.end(),
                         [kind](const PageCall& call) { return call.kind == kind; });
  }
};

struct FakeErrorSink : ErrorSink {
  std::vector<std::string> lines;
  void line(const std::string& text) override { lines.push_back(text); }
};

// Launchers keep running until the test lets them end.
struct FakeOpener : Opener {
  std::vector<std::string> opened;
  std::vector<Done> running;
  void open(const std::string& target, Done done) override {
    opened.push_back(target);
    running.push_back(std::move(done));
  }
  void end_all(bool launched) {
    std::vector<Done> ending = std::move(running);
    running.clear();
    for (Done& done : ending) {
      if (done) done(launched);
    }
  }
};

struct FakeClipboard : ClipboardSource {
  bool can_open = true;
  int opens = 0;
  std::vector<std::string> texts;
  struct Holder : ClipboardHolder {
    FakeClipboard& owner;
    explicit Holder(FakeClipboard& o) : owner(o) {}
    bool set_text(const std::string& text) override {
      owner.texts.push_back(text);
      return true;
    }
  };
  std::unique_ptr<ClipboardHolder> open_clipboard() override {
    ++opens;
    if (!can_open) return nullptr;
    return std::make_unique<Holder>(*this);
  }
};

struct FakeConsent : ConsentPrompt {
  bool answer = true;
  std::vector<std::string> asked;
  bool ask(const std::string& name) override {
    asked.push_back(name);
    return answer;
  }
};

// The shared truth about one fake worker, kept by the test. Like the real
// handle, a kill ends the leader at once, and a killed handle counts as
// running while a member of its group lives on.
struct FakeWorkerInfo {
  bool running = true;          // the leader
  bool poll_fails = false;      // a failing poll counts as running
  bool terminate_ok = true;     // false: a member outlives every kill
  bool killed = false;
  int terminations = 0;         // a failed one stands for a full deadline waited
  bool dropped = false;
};

struct FakeWorker : Worker {
  std::shared_ptr<FakeWorkerInfo> info;
  explicit FakeWorker(std::shared_ptr<FakeWorkerInfo> i) : info(std::move(i)) {}
  ~FakeWorker() override { info->dropped = true; }
  WorkerState poll() override {
    bool group_left = info->killed && !info->terminate_ok;
    return info->running || info->poll_fails || group_left ? WorkerState::kRunning
                                                           : WorkerState::kExited;
  }
  Status terminate() override {
    ++info->terminations;
    info->killed = true;
    info->running = false;
    if (!info->terminate_ok) return Error("Miner termination not confirmed");
    return Status::Ok();
  }
};

struct FakeSpawner : WorkerSpawner {
  bool fail = false;
  std::optional<Error> failure;  // what a failing spawn returns, "spawn refused" when unset
  std::vector<std::string> names;
  std::vector<PoolConfig> pools;
  std::vector<std::shared_ptr<FakeWorkerInfo>> workers;
  Result<std::unique_ptr<Worker>> spawn(const std::string& name, const PoolConfig& pool) override {
    if (fail) return failure.value_or(Error("spawn refused"));
    names.push_back(name);
    pools.push_back(pool);
    workers.push_back(std::make_shared<FakeWorkerInfo>());
    return std::unique_ptr<Worker>(std::make_unique<FakeWorker>(workers.back()));
  }
};

struct FakeStarts : StartLauncher {
  bool fail = false;
  std::vector<StartJob> jobs;
  Status launch(StartJob job) override {
    if (fail) return Error("failed to spawn thread");
    jobs.push_back(std::move(job));
    return Status::Ok();
  }
};

struct FakeLoop : LoopControl {
  int quits = 0;
  void quit() override { ++quits; }
};

struct FakeInstaller : UpdateInstaller {
  std::vector<std::filesystem::path> installed;
  void install(const std::filesystem::path& dir) override { installed.push_back(dir); }
};

struct FakeRemover : UpdateDirRemover {
  std::vector<std::filesystem::path> removed;
  void remove(const std::filesystem::path& dir) override { removed.push_back(dir); }
};

struct FakeNotifier : DesktopNotifier {
  bool active = false;
  std::vector<MiningEnd> notices;
  bool window_active() override { return active; }
  void notify(MiningEnd end) override { notices.push_back(end); }
};

struct FakeScheduleWorld : SchedulerWorld {
  int minutes = 12 * 60;
  IdleReading reading = IdleReading::none();
  DesktopConditions seen;
  MonotonicTime now{std::chrono::seconds(1000)};
  int local_minutes_now() override { return minutes; }
  IdleReading idle() override { return reading; }
  DesktopConditions desktop() override { return seen; }
  MonotonicTime monotonic_now() override { return now; }
  // What each step told the world: (session, worker running).
  std::vector<std::pair<bool, bool>> told;
  void after_step(bool session, bool worker_running) override {
    told.emplace_back(session, worker_running);
  }
};

}  // namespace kestrova::testing

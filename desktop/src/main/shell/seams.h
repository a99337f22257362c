// The shell's outside world as small interfaces, so the decision logic
// (bridge routing, session controller, close path) can be driven by fakes in
// tests. Production implementations live beside the GTK/WebKit code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "main/embed/bridge_message.h"
#include "miner/pool_config.h"
#include "platform/error.h"
#include "platform/json.h"
#include "process/worker_handle.h"
#include "process/worker_spawner.h"
#include "update/update_install.h"

namespace kestrova {

// The page in the web view, told what happened. Calls made during a load
// reach the new document, in order, once the load is committed.
class Page {
 public:
  virtual ~Page() = default;
  // The answer to the bridge request `request` (matched by its nonce and id).
  virtual void reply(const Message& request, const ActionResult& result) = 0;
  // The schedule state object changed.
  virtual void schedule_changed(const Json& state) = 0;
  // The worker ended without being asked to.
  virtual void miner_crashed() = 0;
  // A stop on close could not be confirmed.
  virtual void stop_failed() = 0;
  // The update status object changed.
  virtual void update_status(const Json& status) = 0;
  // The web view's current URL, or nothing when it cannot be read.
  virtual std::optional<std::string> current_url() = 0;
};

// Where the shell's error lines go; each line ends with a newline.
class ErrorSink {
 public:
  virtual ~ErrorSink() = default;
  virtual void line(const std::string& text) = 0;
};

// Hands a file path or an address to the desktop's default handler without
// waiting for it. `done`, if given, runs later on the caller's main context
// with true when the launcher ended with status 0, false when it failed or
// could not be started; never from inside open() itself.
class Opener {
 public:
  using Done = std::function<void(bool launched)>;
  virtual ~Opener() = default;
  virtual void open(const std::string& target, Done done) = 0;
};

// An open connection to the desktop clipboard; text set through it stays
// available to other programs while the holder lives.
class ClipboardHolder {
 public:
  virtual ~ClipboardHolder() = default;
  virtual bool set_text(const std::string& text) = 0;
};

class ClipboardSource {
 public:
  virtual ~ClipboardSource() = default;
  // A new connection, or nullptr when none can be opened.
  virtual std::unique_ptr<ClipboardHolder> open_clipboard() = 0;
};

// The consent dialog: true only for the accept response.
class ConsentPrompt {
 public:
  virtual ~ConsentPrompt() = default;
  virtual bool ask(const std::string& worker_name) = 0;
};

// What a start thread needs to know to post StartReady later.
struct StartJob {
  Message message;
  std::string page;
  std::uint64_t generation = 0;
};

// Starts the preparation of a start (the pool-settings fetch) off the main
// thread; its StartReady arrives later as a loop event.
class StartLauncher {
 public:
  virtual ~StartLauncher() = default;
  virtual Status launch(StartJob job) = 0;
};

// Ends the event loop; the process then exits with status 0.
class LoopControl {
 public:
  virtual ~LoopControl() = default;
  virtual void quit() = 0;
};

}  // namespace kestrova

// The shell's event loop on the GLib main context: ShellEvents posted from any
// thread through a Proxy, and a one-second tick that is a deadline on the
// monotonic clock, re-armed only by the tick itself.
//
// Events and the tick are dispatched by one GSource, which GLib never
// re-enters: while a handler runs a nested loop (the modal consent dialog),
// no other event or tick is handled until it returns.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "main/shell/shell_events.h"

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace kestrova {

class ShellLoop {
 public:
  struct Shared;

  // Thread-safe handle for posting events. A post fails once the loop has
  // ended (or before it exists); the poster then drops the event.
  class Proxy {
   public:
    Proxy() = default;
    bool post(ShellEvent event) const;

   private:
    friend class ShellLoop;
    explicit Proxy(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
  };

  // On `context` (nullptr: the thread-default main context).
  explicit ShellLoop(GMainContext* context = nullptr);
  ~ShellLoop();
  ShellLoop(const ShellLoop&) = delete;
  ShellLoop& operator=(const ShellLoop&) = delete;

  Proxy proxy() const { return Proxy(shared_); }

  // Runs until quit(). The first tick comes one second after the start; each
  // tick sets the next deadline to its own end plus one second.
  void run(std::function<void(ShellEvent&)> on_event, std::function<void()> on_tick);
  // Ends run(); later posts fail and queued events are dropped.
  void quit();

 private:
  std::shared_ptr<Shared> shared_;
  GMainLoop* running_loop_ = nullptr;
};

// `work` started on its own thread at construction, so the calling thread can
// go on with other start-up work meanwhile. wait() then keeps dispatching
// `context` (nullptr: the thread-default main context) until `work` has ended,
// so a window already on screen paints and answers the desktop while it
// blocks. Only sources already attached are dispatched: a ShellLoop handles
// nothing here, its events and tick wait for run(). When no thread can be
// started, `work` runs in the constructor. The destructor waits too.
class BackgroundWork {
 public:
  BackgroundWork(GMainContext* context, std::function<void()> work);
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  void wait();

 private:
  GMainContext* context_;
  std::function<void()> work_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

}  // namespace kestrova

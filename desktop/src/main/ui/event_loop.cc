#include "main/ui/event_loop.h"

#include <glib.h>

#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace kestrova {

struct ShellLoop::Shared {
  std::mutex mutex;
  std::deque<ShellEvent> queue;
  bool open = false;
  GMainContext* context = nullptr;
};

namespace {

constexpr gint64 kTickMicros = G_USEC_PER_SEC;

struct LoopSource {
  GSource base;
  ShellLoop::Shared* shared;
  gint64 next_tick;  // monotonic microseconds
  std::function<void(ShellEvent&)>* on_event;
  std::function<void()>* on_tick;
};

bool has_events(LoopSource* source) {
  std::lock_guard guard(source->shared->mutex);
  return !source->shared->queue.empty();
}

gboolean prepare(GSource* base, gint* timeout) {
  auto* source = reinterpret_cast<LoopSource*>(base);
  if (has_events(source)) {
    *timeout = 0;
    return TRUE;
  }
  gint64 remaining = source->next_tick - g_source_get_time(base);
  if (remaining <= 0) {
    *timeout = 0;
    return TRUE;
  }
  *timeout = static_cast<gint>((remaining + 999) / 1000);
  return FALSE;
}

gboolean check(GSource* base) {
  auto* source = reinterpret_cast<LoopSource*>(base);
  return has_events(source) || g_source_get_time(base) >= source->next_tick;
}

gboolean dispatch(GSource* base, GSourceFunc, gpointer) {
  auto* source = reinterpret_cast<LoopSource*>(base);
  if (g_get_monotonic_time() >= source->next_tick) {
    (*source->on_tick)();
    source->next_tick = g_get_monotonic_time() + kTickMicros;
  }
  // One event per dispatch keeps the tick deadline honoured between events.
  std::optional<ShellEvent> event;
  {
    std::lock_guard guard(source->shared->mutex);
    if (!source->shared->queue.empty()) {
      event.emplace(std::move(source->shared->queue.front()));
      source->shared->queue.pop_front();
    }
  }
  if (event) (*source->on_event)(*event);
  return G_SOURCE_CONTINUE;
}

GSourceFuncs loop_source_funcs = {prepare, check, dispatch, nullptr, nullptr, nullptr};

}  // namespace

bool ShellLoop::Proxy::post(ShellEvent event) const {
  if (!shared_) return false;
  {
    std::lock_guard guard(shared_->mutex);
    if (!shared_->open) return false;
    shared_->queue.push_back(std::move(event));
  }
  g_main_context_wakeup(shared_->context);
  return true;
}

ShellLoop::ShellLoop(GMainContext* context) : shared_(std::make_shared<Shared>()) {
  shared_->context = context ? context : g_main_context_ref_thread_default();
  if (context) g_main_context_ref(context);
  shared_->open = true;
}

ShellLoop::~ShellLoop() {
  quit();
  g_main_context_unref(shared_->context);
}

void ShellLoop::run(std::function<void(ShellEvent&)> on_event, std::function<void()> on_tick) {
  g_autoptr(GMainLoop) loop = g_main_loop_new(shared_->context, FALSE);
  g_autoptr(GSource) base = g_source_new(&loop_source_funcs, sizeof(LoopSource));
  auto* source = reinterpret_cast<LoopSource*>(base);
  source->shared = shared_.get();
  source->next_tick = g_get_monotonic_time() + kTickMicros;
  source->on_event = &on_event;
  source->on_tick = &on_tick;
  g_source_attach(base, shared_->context);
  {
    std::lock_guard guard(shared_->mutex);
    running_loop_ = loop;
  }
  g_main_loop_run(loop);
  {
    std::lock_guard guard(shared_->mutex);
    running_loop_ = nullptr;
  }
  g_source_destroy(base);
}

void ShellLoop::quit() {
  std::lock_guard guard(shared_->mutex);
  shared_->open = false;
  shared_->queue.clear();
  if (running_loop_) g_main_loop_quit(running_loop_);
}

BackgroundWork::BackgroundWork(GMainContext* context, std::function<void()> work)
    : context_(context ? g_main_context_ref(context) : g_main_context_ref_thread_default()),
      work_(std::move(work)) {
  try {
    thread_ = std::thread([this] {
      work_();
      done_.store(true);
      // A wake-up sent before wait() starts to block is kept, so the last one
      // cannot be missed.
      g_main_context_wakeup(context_);
    });
  } catch (const std::system_error&) {
    work_();
    done_.store(true);
  }
}

BackgroundWork::~BackgroundWork() {
  wait();
  g_main_context_unref(context_);
}

void BackgroundWork::wait() {
  while (!done_.load()) g_main_context_iteration(context_, TRUE);
  if (thread_.joinable()) thread_.join();
}

}  // namespace kestrova

// The page-call queue: calls made during a load wait for its commit (or its
// end) and then run in order in the new document.
#include "main/embed/web_view.h"

#include "main/embed/page_calls.h"

namespace kestrova {

void ShellWebView::run_script(const std::string& script) {
  // The page bridge runs it in the top frame's page world. Unlike
  // webkit_web_view_evaluate_javascript, this brings no result back, so no
  // JavaScript engine is started in this process to read one.
  webkit_web_view_send_message_to_page(
      view_, webkit_user_message_new(kPageCallMessage, g_variant_new_string(script.c_str())),
      nullptr, nullptr, nullptr);
}

void ShellWebView::eval_in_page(const std::string& script) {
  if (loading_) {
    held_.push_back(script);
    return;
  }
  run_script(script);
}

void ShellWebView::reply(const Message& request, const ActionResult& result) {
  eval_in_page(reply_call(request, result));
}

void ShellWebView::schedule_changed(const Json& state) { eval_in_page(schedule_changed_call(state)); }

void ShellWebView::miner_crashed() { eval_in_page(miner_crashed_call()); }

void ShellWebView::stop_failed() { eval_in_page(stop_failed_call()); }

void ShellWebView::update_status(const Json& status) { eval_in_page(update_status_call(status)); }

void ShellWebView::flush_held() {
  loading_ = false;
  std::vector<std::string> held = std::move(held_);
  held_.clear();
  for (const std::string& script : held) run_script(script);
}

}  // namespace kestrova

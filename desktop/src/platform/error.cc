#include "platform/error.h"

#include <cstring>

namespace kestrova {

Error::Error(std::string message, const Error& cause)
    : message_(std::move(message)), path_(cause.path_) {
  causes_.reserve(cause.causes_.size() + 1);
  causes_.push_back(cause.message_);
  causes_.insert(causes_.end(), cause.causes_.begin(), cause.causes_.end());
}

Error Error::from_errno(int err) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not be in buffer.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  return Error(text);
}

Error Error::os(const std::filesystem::path& path, int err) {
  Error error = from_errno(err);
  error.path_ = path;
  return error;
}

namespace {

std::string joined(const std::string& message, const std::vector<std::string>& causes,
                   const std::filesystem::path& path) {
  std::string out;
  for (std::size_t i = 0; i <= causes.size(); ++i) {
    if (i > 0) out += ": ";
    // The system's message is always the innermost text: the path goes just
    // before it, once, however often the error was wrapped.
    if (i == causes.size() && !path.empty()) out += path.string() + ": ";
    out += i == 0 ? message : causes[i - 1];
  }
  return out;
}

}  // namespace

std::string Error::full_without_path() const { return joined(message_, causes_, {}); }

std::string Error::full_with_path() const { return joined(message_, causes_, path_); }

}  // namespace kestrova

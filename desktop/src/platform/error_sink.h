// Where background error lines go, and the production sink: standard error.
#pragma once

#include <cstdio>
#include <string>

namespace kestrova {

// Takes whole lines, each ending with a newline, and never fails.
class ErrorSink {
 public:
  virtual ~ErrorSink() = default;
  virtual void line(const std::string& text) = 0;
};

// Each line goes to standard error as it is.
class StderrSink final : public ErrorSink {
 public:
  void line(const std::string& text) override { std::fputs(text.c_str(), stderr); }
};

}  // namespace kestrova

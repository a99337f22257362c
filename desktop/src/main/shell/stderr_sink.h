// The production error sink: each line goes to standard error as it is.
#pragma once

#include <cstdio>

#include "main/shell/seams.h"

namespace kestrova {

class StderrSink final : public ErrorSink {
 public:
  void line(const std::string& text) override { std::fputs(text.c_str(), stderr); }
};

}  // namespace kestrova

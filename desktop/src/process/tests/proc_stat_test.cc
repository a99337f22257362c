// The /proc stat line parser.
#include <gtest/gtest.h>

#include "process/worker_process.h"

namespace kestrova {
namespace {

TEST(ParseProcStat, TakesFieldsAfterTheLastParenthesis) {
  struct Case {
    const char* text;
    const char* state;
    pid_t pgrp;
  };
  const Case cases[] = {
      {"1234 (sleep) S 1 1234 1234 0 -1 4194304", "S", 1234},
      {"77 (evil) 1 2 3) R 5 -9 9 0", "R", -9},
      {"77 (a) 1 2 3) Z 5 77 77", "Z", 77},
      {"8 (two words (x)) D 1 2147483647 1\n", "D", 2147483647},
      {"9 ()) S\t1\t-2147483648", "S", -2147483647 - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<ProcStat> stat = parse_proc_stat(c.text);
    ASSERT_TRUE(stat.has_value());
    EXPECT_EQ(stat->state, c.state);
    EXPECT_EQ(stat->pgrp, c.pgrp);
  }
}

TEST(ParseProcStat, RefusesMalformedLines) {
  for (const char* text : {"", "1234 sleep S 1 1234", "1 (x) S 1", "1 (x) S 1 ", "1 (x) S 1 12a",
                           "1 (x) S 1 2147483648", "1 (x) S 1 -2147483649",
                           "1 (x) S 1 0x10", "1 (x)"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_proc_stat(text).has_value());
  }
}

}  // namespace
}  // namespace kestrova

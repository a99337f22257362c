// The /proc stat line parser and the group scan over the real /proc.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "process/proc_stat.h"

namespace kestrova {
namespace {

TEST(ParseProcStat, TakesFieldsAfterTheLastParenthesis) {
  struct Case {
    const char* text;
    const char* state;
    pid_t ppid;
    pid_t pgrp;
    std::uint64_t start_time;  // 0 where the line stops before it
  };
  const Case cases[] = {
      {"1234 (sleep) S 1 1234 1234 0 -1 4194304", "S", 1, 1234, 0},
      {"77 (evil) 1 2 3) R 5 -9 9 0", "R", 5, -9, 0},
      {"77 (a) 1 2 3) Z 5 77 77", "Z", 5, 77, 0},
      {"8 (two words (x)) D 1 2147483647 1\n", "D", 1, 2147483647, 0},
      {"9 ()) S\t1\t-2147483648", "S", 1, -2147483647 - 1, 0},
      // A whole line as the kernel writes it: the start time is field 22.
      {"4321 (peak) 1 2) S 4000 4000 3999 0 -1 4194560 120 0 0 0 1 2 0 0 20 0 1 0 "
       "987654321 5574656 211 18446744073709551615 1 1 0 0 0 0 65536 4 65538 1 0 0 17 3 0 0 0 0 0\n",
       "S", 4000, 4000, 987654321},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<ProcStat> stat = parse_proc_stat(c.text);
    ASSERT_TRUE(stat.has_value());
    EXPECT_EQ(stat->state, c.state);
    EXPECT_EQ(stat->ppid, c.ppid);
    EXPECT_EQ(stat->pgrp, c.pgrp);
    EXPECT_EQ(stat->start_time, c.start_time);
  }
}

TEST(ParseProcStat, RefusesMalformedLines) {
  for (const char* text : {"", "1234 sleep S 1 1234", "1 (x) S 1", "1 (x) S 1 ", "1 (x) S 1 12a",
                           "1 (x) S 1 2147483648", "1 (x) S 1 -2147483649",
                           "1 (x) S 1 0x10", "1 (x)", "1 (x) S one 2"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_proc_stat(text).has_value());
  }
}

TEST(ProcessGroupScan, AListingThatFailsPartWayIsAnErrorNotANo) {
  // This test's own group is live; whatever the listing reached before
  // failing, the answer is the failure.
  const pid_t own = ::getpgrp();
  struct Case {
    int entries_before_end;  // entries read from /proc before the reader stops
    int error;               // errno at the stop; 0 is an ordinary end
    std::optional<bool> answer;  // nullopt: an error is expected
  } cases[] = {
      {1 << 30, 0, true},  // the whole listing: found
      {0, 0, false},       // an empty listing: nobody
      {0, EIO, std::nullopt},
      {3, EIO, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries_before_end);
    int read = 0;
    auto reader = [&](DIR* dir) -> struct dirent* {
      if (read++ < c.entries_before_end) return ::readdir(dir);
      errno = c.error;
      return nullptr;
    };
    Result<bool> alive = process_group_alive(own, reader);
    if (c.answer) {
      ASSERT_TRUE(alive.ok()) << alive.error().full_with_path();
      EXPECT_EQ(*alive, *c.answer);
    } else {
      ASSERT_FALSE(alive.ok());
      EXPECT_EQ(alive.error().full_with_path(), "/proc: Input/output error");
    }
  }
}

}  // namespace
}  // namespace kestrova

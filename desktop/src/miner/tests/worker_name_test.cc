// The worker name rule.
#include <gtest/gtest.h>

#include "miner/worker_name.h"

namespace kestrova {
namespace {

TEST(ValidWorkerName, AcceptsAndRefuses) {
  struct Case {
    std::string_view name;
    bool valid;
  };
  const Case cases[] = {
      {"abc", true},
      {"abcdefghijklmnopqrst", true},
      {"ab", false},
      {"abcdefghijklmnopqrstu", false},
      {"", false},
      {"___", true},
      {"_Player1_", true},
      {"12345", true},
      {"Z9_z", true},
      {"ab-cd", false},
      {"ab.cd", false},
      {"ab cd", false},
      {" abc", false},
      {"abc\t", false},
      {"Jos\xC3\xA9", false},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", false},
      {std::string_view("ab\0cd", 5), false},
      {"abc@", false},
      {"[abc]", false},
      {"`abc", false},
      {"abc{", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_worker_name(c.name), c.valid) << '"' << c.name << '"';
  }
}

}  // namespace
}  // namespace kestrova

// The temperature reader against the stand-in management library (opened by
// path, as the loader would find it on the library path): what each card
// reports, the library's faults, a call that hangs, and reading only while
// asked, at most once a period.
#include "main/desktop/heat_watch.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/eventually.h"
#include "tests/support/stand_in_cards.h"
#include "tests/support/temp_env.h"

namespace kestrova::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kStandIn = KESTROVA_STAND_IN_NVML_DIR "/libnvidia-ml.so.1";
const std::string kEmpty = KESTROVA_STAND_IN_NVML_EMPTY_DIR "/libnvidia-ml.so.1";
constexpr HeatTiming kQuick{100ms, 1500ms};

class HeatWatchTest : public ::testing::Test {
 protected:
  HeatWatchTest() {
    for (const auto& [name, value] : stand_in_.env()) env_.set(name, value);
  }
  void cards(const std::string& text) { stand_in_.write(text); }
  std::vector<long long> calls(const std::string& what) { return stand_in_.calls(what); }
  bool reads(HeatWatch& watch, HeatReading expected, std::chrono::milliseconds limit = 10s) {
    return eventually([&] { return watch.reading() == expected; }, limit);
  }

  TempDirectory dir_;
  StandInCards stand_in_{dir_.path()};
  ScopedEnv env_;
};

TEST_F(HeatWatchTest, AMissingLibraryOrOneWithoutTheEntryPointsReadsNothing) {
  for (const std::string& library : {dir_.path().string() + "/libnvidia-ml.so.1", kEmpty}) {
    HeatWatch watch(library, kQuick);
    watch.set_reading(true);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(watch.readable(), false) << library;
    EXPECT_EQ(watch.reading(), HeatReading{}) << library;
  }
}

TEST_F(HeatWatchTest, EachCardAndEachFaultOfTheLibrary) {
  cards("60 95\n");
  HeatWatch watch(kStandIn, kQuick);
  ASSERT_TRUE(eventually([&] { return watch.readable() == true; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(watch.reading(), HeatReading{}) << "read while not asked";
  EXPECT_TRUE(calls("init").empty()) << "the library was started while not asked";

  watch.set_reading(true);
  struct Case {
    const char* cards;
    HeatReading expected;
  };
  const Case table[] = {
      {"60 95\n", {Heat::kCool, 60}},
      {"90 95\n", {Heat::kHot, 90}},             // at its own limit, 95 - 5
      {"89 95\n", {Heat::kWarm, 89}},
      {"83\n", {Heat::kHot, 83}},                // no threshold: 83
      {"83 -\n40\n", {Heat::kHot, 83}},
      {"fail\n70\n", {Heat::kCool, 70}},         // a failing card is unknown
      {"fail\n", {}},
      {"0 95\n", {}},                            // implausible readings
      {"151\n", {}},
      {"count 3\n84\n", {Heat::kHot, 84}},       // more cards than it has
      {"count 0\n84\n", {}},
      {"init-fails\n84\n", {}},
      {"\n", {}},
      {"74\n", {Heat::kWarm, 74}},               // after a failed init: started again
  };
  for (const Case& c : table) {
    cards(c.cards);
    EXPECT_TRUE(reads(watch, c.expected)) << c.cards;
  }
}

TEST_F(HeatWatchTest, AHungCallNeverHoldsUpTheReaderAndGoesStale) {
  cards("95\n");
  HeatWatch watch(kStandIn, kQuick);
  watch.set_reading(true);
  ASSERT_TRUE(reads(watch, {Heat::kHot, 95}));
  cards("hang\n95\n");
  // Asked while the library hangs, the watch answers at once, with the last
  // reading until it is stale, then with unknown.
  const auto hung = Clock::now();
  bool prompt = true;
  ASSERT_TRUE(eventually([&] {
    const auto asked = Clock::now();
    const bool unknown = watch.reading() == HeatReading{};
    prompt = prompt && Clock::now() - asked < 50ms;
    return unknown;
  }));
  EXPECT_TRUE(prompt);
  EXPECT_GE(Clock::now() - hung, kQuick.stale_after - kQuick.period);
  cards("70\n");
  EXPECT_TRUE(reads(watch, {Heat::kCool, 70}));
}

TEST_F(HeatWatchTest, ReadsOnlyWhileAskedAndAtMostOnceAPeriod) {
  cards("70\n");
  {
    HeatWatch watch(kStandIn, HeatTiming{300ms, 2s});
    for (int i = 0; i < 3; ++i) {
      watch.set_reading(true);
      ASSERT_TRUE(reads(watch, {Heat::kCool, 70}));
      std::this_thread::sleep_for(700ms);
      // Switched off and on again: no read sooner than the period allows.
      watch.set_reading(false);
      EXPECT_EQ(watch.reading(), HeatReading{});
      watch.set_reading(true);
      std::this_thread::sleep_for(200ms);
      watch.set_reading(false);
      ASSERT_TRUE(eventually([&] { return calls("shutdown").size() == calls("init").size(); }));
    }
    const size_t reads_then = calls("count").size();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(calls("count").size(), reads_then) << "read while not asked";
  }
  const std::vector<long long> counts = calls("count");
  ASSERT_GE(counts.size(), 6u);
  for (size_t i = 1; i < counts.size(); ++i) {
    EXPECT_GE(counts[i] - counts[i - 1], 295) << "read " << i;
  }
  EXPECT_EQ(calls("init").size(), calls("shutdown").size());
}

}  // namespace
}  // namespace kestrova::testing

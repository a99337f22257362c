#include "schedule/schedule.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "tests/support/files.h"
#include "tests/support/temp_env.h"

namespace kestrova {
namespace {

using testing::TempDirectory;

Json parse(std::string_view text) {
  auto json = parse_json_last_wins(text);
  EXPECT_TRUE(json.ok()) << text;
  return json.ok() ? *json : Json();
}

Schedule make(ScheduleMode mode, std::uint16_t from, std::uint16_t to, std::uint16_t idle) {
  return Schedule{mode, from, to, idle};
}

void write_raw(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ScheduleMode, NamesRoundTripAndKeepTheirValues) {
  const std::pair<ScheduleMode, const char*> table[] = {{ScheduleMode::kAlways, "always"},
                                                        {ScheduleMode::kOnly, "only"},
                                                        {ScheduleMode::kPause, "pause"},
                                                        {ScheduleMode::kIdle, "idle"}};
  int value = 0;
  for (auto [mode, name] : table) {
    EXPECT_EQ(static_cast<int>(mode), value++);
    EXPECT_EQ(schedule_mode_name(mode), name);
    EXPECT_EQ(schedule_mode_from_name(name), mode);
  }
  for (const char* bad : {"", "Always", "ALWAYS", "never", "idle "}) {
    EXPECT_FALSE(schedule_mode_from_name(bad).has_value()) << bad;
  }
}

TEST(ScheduleJson, AcceptedFormsAndDefaults) {
  struct Case {
    const char* json;
    Schedule want;
  };
  const Case cases[] = {
      {R"({})", make(ScheduleMode::kAlways, 1320, 480, 5)},
      {R"({"mode":"idle"})", make(ScheduleMode::kIdle, 1320, 480, 5)},
      {R"({"idle_minutes":9,"to":3,"mode":"pause","from":2})", make(ScheduleMode::kPause, 2, 3, 9)},
      {R"({"mode":"only","extra":[1,2],"from":0,"to":1439})", make(ScheduleMode::kOnly, 0, 1439, 5)},
      // The parsed argument keeps the last of repeated keys.
      {R"({"mode":"only","mode":"pause"})", make(ScheduleMode::kPause, 1320, 480, 5)},
      {R"([])", make(ScheduleMode::kAlways, 1320, 480, 5)},
      {R"(["pause"])", make(ScheduleMode::kPause, 1320, 480, 5)},
      {R"(["only",60])", make(ScheduleMode::kOnly, 60, 480, 5)},
      {R"(["idle",60,120,240])", make(ScheduleMode::kIdle, 60, 120, 240)},
      {R"(["always",65535,0,0])", make(ScheduleMode::kAlways, 65535, 0, 0)},  // read, not validated
  };
  for (const auto& c : cases) {
    auto got = read_schedule_json(parse(c.json));
    ASSERT_TRUE(got.ok()) << c.json << ": " << got.error().full_with_path();
    EXPECT_EQ(*got, c.want) << c.json;
  }
}

TEST(ScheduleJson, UnreadableInputs) {
  struct Case {
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {R"("always")", "schedule must be an object or an array"},
      {R"(null)", "schedule must be an object or an array"},
      {R"(5)", "schedule must be an object or an array"},
      {R"(["always",1,2,3,4])", "schedule array has more than four elements"},
      {R"({"mode":"sometimes"})", "mode must be one of always, only, pause, idle"},
      {R"({"mode":0})", "mode must be one of always, only, pause, idle"},
      {R"({"mode":null})", "mode must be one of always, only, pause, idle"},
      {R"([1])", "mode must be one of always, only, pause, idle"},
      {R"({"idle_minutes":5.0})", "idle_minutes must be a whole number from 0 to 65535"},
      {R"({"idle_minutes":2.5})", "idle_minutes must be a whole number from 0 to 65535"},
      {R"({"idle_minutes":-5})", "idle_minutes must be a whole number from 0 to 65535"},
      {R"({"from":5e1})", "from must be a whole number from 0 to 65535"},
      {R"({"from":1E0})", "from must be a whole number from 0 to 65535"},
      {R"({"from":-0})", "from must be a whole number from 0 to 65535"},
      {R"({"from":65536})", "from must be a whole number from 0 to 65535"},
      {R"({"to":18446744073709551616})", "to must be a whole number from 0 to 65535"},
      {R"({"to":"480"})", "to must be a whole number from 0 to 65535"},
      {R"({"to":null})", "to must be a whole number from 0 to 65535"},
      {R"({"to":true})", "to must be a whole number from 0 to 65535"},
      {R"(["only",60,"120"])", "to must be a whole number from 0 to 65535"},
  };
  for (const auto& c : cases) {
    auto got = read_schedule_json(parse(c.json));
    ASSERT_FALSE(got.ok()) << c.json;
    EXPECT_EQ(got.error().message(), c.message) << c.json;
  }
}

TEST(ScheduleJson, IntegersBuiltInCode) {
  Json value = {{"mode", "only"}, {"from", 0u}, {"to", 1439}, {"idle_minutes", 240}};
  auto got = read_schedule_json(value);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, make(ScheduleMode::kOnly, 0, 1439, 240));
}

TEST(ScheduleValidation, RulesInOrderInEveryMode) {
  struct Case {
    std::uint16_t from, to, idle;
    const char* message;  // nullptr: valid
  };
  const Case cases[] = {
      {0, 1439, 5, nullptr},
      {1439, 0, 1, nullptr},
      {1320, 480, 240, nullptr},
      {1440, 480, 5, "from and to must be 1439 or less"},
      {480, 1440, 5, "from and to must be 1439 or less"},
      {65535, 65535, 0, "from and to must be 1439 or less"},  // rule 1 comes first
      {600, 600, 0, "from and to must differ"},               // rule 2 before rule 3
      {600, 600, 5, "from and to must differ"},
      {60, 120, 0, "idle_minutes must be from 1 to 240"},
      {60, 120, 241, "idle_minutes must be from 1 to 240"},
  };
  for (ScheduleMode mode :
       {ScheduleMode::kAlways, ScheduleMode::kOnly, ScheduleMode::kPause, ScheduleMode::kIdle}) {
    for (const auto& c : cases) {
      Status st = validate_schedule(make(mode, c.from, c.to, c.idle));
      SCOPED_TRACE(std::string(schedule_mode_name(mode)) + " " + std::to_string(c.from) + " " +
                   std::to_string(c.to) + " " + std::to_string(c.idle));
      if (!c.message) {
        EXPECT_TRUE(st.ok());
      } else {
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().message(), c.message);
      }
    }
  }
}

TEST(ScheduleValidation, ArgumentIsReadThenValidated) {
  auto ok = schedule_from_argument(parse(R"({"mode":"only","from":0,"to":1439,"idle_minutes":1})"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, make(ScheduleMode::kOnly, 0, 1439, 1));

  auto bad = schedule_from_argument(parse(R"({"mode":"always","from":480,"to":480})"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().full_with_path(), "Invalid schedule: from and to must differ");

  auto unreadable = schedule_from_argument(parse(R"(["pause",1,2,3,4])"));
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().full_with_path(), "Invalid schedule: schedule array has more than four elements");
}

TEST(ScheduleFileText, ExactBytesInDeclaredOrder) {
  EXPECT_EQ(schedule_file_text(make(ScheduleMode::kOnly, 1320, 480, 5)),
            R"({"mode":"only","from":1320,"to":480,"idle_minutes":5})");
  EXPECT_EQ(schedule_file_text(Schedule{}),
            R"({"mode":"always","from":1320,"to":480,"idle_minutes":5})");
  EXPECT_EQ(schedule_file_text(make(ScheduleMode::kIdle, 0, 1439, 240)),
            R"({"mode":"idle","from":0,"to":1439,"idle_minutes":240})");
}

TEST(ScheduleFileText, StrictReading) {
  struct Case {
    std::string_view text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"mode":"pause","from":540,"to":1020,"idle_minutes":5})", true},
      {" \t\r\n[\"pause\",540,1020] \n", true},
      {R"({"mode":"pause","mode":"pause"})", false},  // a repeated key in the file
      {R"({"mode":"pause"} x)", false},
      {R"({"mode":"pause"}{})", false},
      {"\xEF\xBB\xBF{}", false},  // a byte-order mark is not JSON white space
      {std::string_view("{}\0{\"mode\":1}", 13), false},
      {std::string_view("[\"idle\"]\0", 9), false},
      {"{\"mode\":\"\xFF\"}", false},
      {"", false},
      {R"({"from":600,"to":600})", false},
      {R"({"from":5.0})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(schedule_from_file_text(c.text).ok(), c.ok) << c.text;
  }
}

TEST(ScheduleFile, SaveWritesExactBytesAndLoadReadsThem) {
  TempDirectory tmp;
  auto dir = tmp.path() / "deep" / "er" / "KestrovaDesk";
  // The first save makes the directories; each later one replaces the file
  // whole and leaves no temporary file behind.
  const struct {
    Schedule schedule;
    const char* bytes;
  } saves[] = {
      {make(ScheduleMode::kPause, 540, 1020, 17),
       R"({"mode":"pause","from":540,"to":1020,"idle_minutes":17})"},
      {make(ScheduleMode::kIdle, 60, 120, 1),
       R"({"mode":"idle","from":60,"to":120,"idle_minutes":1})"},
      {Schedule{}, R"({"mode":"always","from":1320,"to":480,"idle_minutes":5})"},
  };
  for (const auto& save : saves) {
    ASSERT_TRUE(save_schedule_in(dir, save.schedule).ok()) << save.bytes;
    EXPECT_EQ(testing::file_text(dir / "schedule.json"), save.bytes);
    EXPECT_EQ(load_schedule_from(dir), save.schedule) << save.bytes;
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"schedule.json"});
}

TEST(ScheduleFile, FailedSaveIsAnErrorAndLeavesNothingBehind) {
  TempDirectory tmp;
  // The directory cannot be made: a file is in the way.
  write_raw(tmp.path() / "file", "x");
  Status st = save_schedule_in(tmp.path() / "file" / "KestrovaDesk", Schedule{});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "Cannot save the schedule");

  // The final rename fails: the target is a directory that is not empty.
  std::filesystem::create_directories(tmp.path() / "app" / "schedule.json" / "keep");
  st = save_schedule_in(tmp.path() / "app", Schedule{});
  ASSERT_FALSE(st.ok());
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path() / "app")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"schedule.json"});  // no temporary file left
  EXPECT_TRUE(std::filesystem::is_directory(tmp.path() / "app" / "schedule.json" / "keep"));
}

TEST(ScheduleFile, UnusableFileGivesTheDefaultAndStaysOnDisk) {
  const std::string bad_files[] = {
      R"({"mode":"only","from":600,"to":600,"idle_minutes":5})",
      R"({"mode":"only","from":60,"to":120,"idle_minutes":0})",
      R"({"mode":"only","mode":"idle"})",
      R"(["only",60,120,5,5])",
      R"({"mode":"only","from":60.0})",
      "not json",
      "",
      std::string("{\"mode\":\"only\"}\0", 16),
  };
  for (const auto& bytes : bad_files) {
    TempDirectory tmp;
    write_raw(tmp.path() / "schedule.json", bytes);
    EXPECT_EQ(load_schedule_from(tmp.path()), Schedule{}) << bytes;
    EXPECT_EQ(testing::file_text(tmp.path() / "schedule.json"), bytes);
  }

  TempDirectory missing;
  EXPECT_EQ(load_schedule_from(missing.path() / "nowhere"), Schedule{});
  TempDirectory is_dir;
  std::filesystem::create_directory(is_dir.path() / "schedule.json");
  EXPECT_EQ(load_schedule_from(is_dir.path()), Schedule{});
}

TEST(ScheduleState, KeysValuesAndOrder) {
  const Schedule only = make(ScheduleMode::kOnly, 1320, 480, 5);
  EXPECT_EQ(to_compact_json(schedule_state(only, true, false, std::string("Paused until 22:00."),
                                           IdleReading::unlocked())),
            R"({"idle":"lock","paused":"Paused until 22:00.","running":false,)"
            R"("schedule":{"from":1320,"idle_minutes":5,"mode":"only","to":480},"session":true})");
  EXPECT_EQ(to_compact_json(schedule_state(Schedule{}, false, true, std::nullopt,
                                           IdleReading::input(0))),
            R"({"idle":"input","paused":null,"running":true,)"
            R"("schedule":{"from":1320,"idle_minutes":5,"mode":"always","to":480},"session":false})");
  const std::pair<IdleReading, const char*> idle_names[] = {
      {IdleReading::none(), "none"},
      {IdleReading::unlocked(), "lock"},
      {IdleReading::locked(), "lock"},
      {IdleReading::input(123), "input"}};
  for (auto [reading, name] : idle_names) {
    EXPECT_EQ(schedule_state(Schedule{}, false, false, std::nullopt, reading)["idle"], name);
  }
}

}  // namespace
}  // namespace kestrova

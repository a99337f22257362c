#include "main/shell/gpu_detect.h"

#include <gtest/gtest.h>

#include <fstream>

#include "main/shell/stderr_sink.h"
#include "tests/support/temp_env.h"

namespace kestrova {
namespace {

using testing::TempDirectory;

void add_device(const std::filesystem::path& root, const std::string& name,
                const std::optional<std::string>& device_class,
                const std::optional<std::string>& vendor) {
  auto dir = root / name;
  std::filesystem::create_directories(dir);
  if (device_class) std::ofstream(dir / "class") << *device_class;
  if (vendor) std::ofstream(dir / "vendor") << *vendor;
}

GpuReport scan(const std::filesystem::path& dir, std::string* console) {
  ::testing::internal::CaptureStderr();
  StderrSink errors;
  GpuReport report = detect_graphics(dir, errors);
  *console = ::testing::internal::GetCapturedStderr();
  return report;
}

TEST(GpuDetect, LabelsAndVerdicts) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> devices;  // class, vendor
    std::vector<std::string> found;
    bool ok;
  };
  const Case cases[] = {
      {{{"0x030000\n", "0x10de\n"}}, {"NVIDIA graphics card"}, true},
      {{{"0x030000", "0x1002"}}, {"AMD graphics card"}, false},
      {{{"0x038000", "0x8086"}}, {"Intel graphics"}, false},
      {{{"0x030200", "0x1af4"}}, {"Graphics adapter"}, false},
      {{{"0x030000", "0x10DE"}}, {"Graphics adapter"}, true},  // upper case: support only
      {{{"0x030000", "0x0x10de"}}, {"NVIDIA graphics card"}, true},
      {{{"0x030000", "10de"}}, {"NVIDIA graphics card"}, true},
      {{{"0x030000", "0x10de0"}}, {"Graphics adapter"}, false},
      {{{"0x030000", "0x10de"}, {"0x030000", "0x10de"}}, {"NVIDIA graphics card", "NVIDIA graphics card"}, true},
      {{{"0x020000", "0x10de"}, {"0x030000", "0x1002"}}, {"AMD graphics card"}, false},
  };
  for (const Case& c : cases) {
    TempDirectory dir;
    for (std::size_t i = 0; i < c.devices.size(); ++i) {
      add_device(dir.path(), "0000:0" + std::to_string(i) + ":00.0", c.devices[i].first,
                 c.devices[i].second);
    }
    std::string console;
    GpuReport report = scan(dir.path(), &console);
    EXPECT_EQ(report.found, c.found);
    EXPECT_EQ(report.ok, c.ok);
    EXPECT_EQ(console, "");
  }
}

TEST(GpuDetect, MissingVendorGivesGenericLabel) {
  TempDirectory dir;
  add_device(dir.path(), "a", "0x030000", std::nullopt);
  std::string console;
  GpuReport report = scan(dir.path(), &console);
  EXPECT_EQ(report.found, std::vector<std::string>{"Graphics adapter"});
  EXPECT_FALSE(report.ok);
}

TEST(GpuDetect, NothingReadableDoesNotBlock) {
  TempDirectory dir;
  add_device(dir.path(), "a", "0x020000", "0x8086");
  add_device(dir.path(), "b", std::nullopt, "0x10de");
  for (const auto& path : {dir.path(), dir.path() / "missing"}) {
    std::string console;
    GpuReport report = scan(path, &console);
    EXPECT_TRUE(report.found.empty());
    EXPECT_TRUE(report.ok);
    EXPECT_EQ(console, "Kestrova: no display adapter could be read; not blocking\n");
  }
}

TEST(GpuDetect, JsonKeysInOrder) {
  EXPECT_EQ(to_compact_json(gpu_report_json({{"Intel graphics"}, false})),
            R"({"found":["Intel graphics"],"ok":false})");
  EXPECT_EQ(to_compact_json(gpu_report_json({})), R"({"found":[],"ok":false})");
}

}  // namespace
}  // namespace kestrova

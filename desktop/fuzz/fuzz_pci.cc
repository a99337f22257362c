// The graphics-card scan over device directories whose "class" and "vendor"
// files hold any bytes (the input split at its first NUL byte).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "main/shell/gpu_detect.h"
#include "main/shell/stderr_sink.h"

namespace {
std::filesystem::path& scratch_path() {
  static std::filesystem::path path;
  return path;
}
void remove_scratch() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch_path(), ignored);
}
std::filesystem::path scratch() {
  static const std::filesystem::path dir = [] {
    // Memory-backed: the scan is cheap, file writes on disk are not.
    char pattern[] = "/dev/shm/kestrova-fuzz-pci-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    std::filesystem::create_directories(std::filesystem::path(pattern) / "0000:01:00.0");
    scratch_path() = pattern;
    std::atexit(remove_scratch);
    return std::filesystem::path(pattern);
  }();
  return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto split = input.find('\0');
  std::string_view klass = input.substr(0, split);
  std::string_view vendor = split == std::string_view::npos ? "" : input.substr(split + 1);
  auto device = scratch() / "0000:01:00.0";
  std::ofstream(device / "class", std::ios::binary | std::ios::trunc) << klass;
  std::ofstream(device / "vendor", std::ios::binary | std::ios::trunc) << vendor;
  kestrova::StderrSink errors;
  auto report = kestrova::detect_graphics(scratch(), errors);
  if (report.found.size() > 1) std::abort();
  kestrova::gpu_report_json(report);
  return 0;
}

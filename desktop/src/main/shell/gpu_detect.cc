/*
 * Scans device files into labels and a go-ahead flag, with an unreadable file treated as empty
 * text instead of an error, then turns that report into JSON.
 */
#include "main/shell/gpu_detect.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/text.h"

namespace kestrova {
namespace {

std::string read_text_or_empty(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {};
  return text.str();
}

std::string vendor_label(const std::string& vendor) {
  if (vendor == "10de") return "NVIDIA graphics card";
  if (vendor == "1002") return "AMD graphics card";
  if (vendor == "8086") return "Intel graphics";
  return "Graphics adapter";
}

}  // namespace

GpuReport detect_graphics(const std::filesystem::path& devices_dir, ErrorSink& errors) {
  GpuReport report;
  std::error_code ec;
  std::filesystem::directory_iterator it(devices_dir, ec);
  if (!ec) {
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const auto device = it->path();
      const std::string device_class{trim_ascii(read_text_or_empty(device / "class"))};
      // Matching the prefix takes in the whole display class: 0x030000 and 0x030200 both pass,
      // 0x020000 is skipped, and so is an entry whose class file could not be read.
      if (!device_class.starts_with("0x03")) continue;
      std::string vendor{trim_ascii(read_text_or_empty(device / "vendor"))};
      while (vendor.starts_with("0x")) vendor.erase(0, 2);
      // An unreadable vendor still adds the generic label, so found is not empty and ok stays
      // false unless an NVIDIA card turns up.
      report.found.push_back(vendor_label(vendor));
      if (ascii_lower(vendor) == "10de") report.ok = true;
    }
  }
  if (report.found.empty()) {
    errors.line(std::string(kNoAdapterLine) + "\n");
    report.ok = true;
  }
  return report;
}

Json gpu_report_json(const GpuReport& report) {
  Json json = Json::object();
  json["found"] = report.found;
  json["ok"] = report.ok;
  return json;
}

}  // namespace kestrova

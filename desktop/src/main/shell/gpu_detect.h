// The graphics-card scan made once at start-up.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "main/shell/seams.h"
#include "platform/json.h"

namespace kestrova {

struct GpuReport {
  std::vector<std::string> found;  // one label per display adapter, in listing order
  bool ok = false;                 // mining is possible on this PC
};

inline constexpr const char* kNoAdapterLine =
    "Kestrova: no display adapter could be read; not blocking";

// Lists `devices_dir` (the PCI device directory): every entry whose "class"
// starts with "0x03" is a display adapter, labelled by its "vendor". Only an
// NVIDIA vendor id (any letter case) makes `ok` true. When no adapter at all
// can be read, the no-adapter line goes to `errors` and `ok` is true, so an
// unreadable bus never blocks mining.
GpuReport detect_graphics(const std::filesystem::path& devices_dir, ErrorSink& errors);

// {"found":[labels...],"ok":bool}
Json gpu_report_json(const GpuReport& report);

}  // namespace kestrova

// The one way end-to-end tests start the program under test: the end-to-end
// build of kestrova, its card folder holding the one card the test chose
// (never the host's), a stand-in management library on its library path
// (by default one that reads no temperature; a test may point
// LD_LIBRARY_PATH at another), its data home, and every HTTPS request
// through the proxy that the test's servers stand behind (the in-process
// stand-in's CONNECT proxy or the dev server's own).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/x_windows.h"

namespace kestrova::testing {

enum class Card { kNvidia, kAmd, kNone };

// The folders holding the stand-in management library: one that reports
// what the file named by STAND_IN_NVML_CARDS says, one that exports none of
// the library's entry points (the default).
std::filesystem::path card_library_dir();
std::filesystem::path no_card_library_dir();

// The end-to-end build of the kestrova executable.
std::filesystem::path e2e_program();
// Leaves only `card` in the end-to-end program's card folder; kNone leaves it
// empty, so that no card can be read.
void put_card(Card card);

struct E2eStart {
  std::string proxy_url;             // "http://127.0.0.1:PORT"
  std::filesystem::path data_home;   // XDG_DATA_HOME
  // The card folder is filled before the start; nullopt leaves it as it is.
  std::optional<Card> card = Card::kNvidia;
  // Empty: the end-to-end program without arguments.
  std::vector<std::string> command;
  EnvChanges env;  // over the settings above
  std::optional<std::filesystem::path> stderr_log;
};

class E2eProgram : public Program {
 public:
  explicit E2eProgram(const E2eStart& start);
};

// Waits until `program` has exactly `count` worker children ("--miner-worker").
bool wait_workers(pid_t program, std::size_t count, std::chrono::milliseconds timeout);

// The consent dialog: an untitled window of a dialog's size, placed over the
// main window (GTK's 1x1 helpers and the main window are not).
bool is_consent_dialog(const XWindow& window);

}  // namespace kestrova::testing

/*
 * Turns an E2eStart into the command line and environment that the Program base class launches,
 * then lets tests recognise what the running program does. Building the command also fills the
 * card folder, and since that happens while the base class's arguments are evaluated, the card is
 * in place before the process exists. The helpers for workers and windows look from outside, at
 * the child processes and at a window's title and geometry.
 */
#include "tests/support/e2e_program.h"

#include <fstream>
#include <thread>

#include "tests/support/child_processes.h"

namespace kestrova::testing {
namespace {

std::vector<std::string> command_of(const E2eStart& start) {
  if (start.card) put_card(*start.card);
  if (start.command.empty()) return {e2e_program().string()};
  return start.command;
}

EnvChanges env_of(const E2eStart& start) {
  // Both spellings of the proxy variable are set, and the exemption lists are removed because an
  // inherited one could let requests go round the proxy.
  EnvChanges env = {
      {"XDG_DATA_HOME", start.data_home.string()},
      {"https_proxy", start.proxy_url},
      {"HTTPS_PROXY", start.proxy_url},
      {"no_proxy", std::nullopt},
      {"NO_PROXY", std::nullopt},
      {"APPIMAGE", std::nullopt},
      // The management library is the test's choice too: by default one
      // without its entry points, so the host's driver never decides.
      {"LD_LIBRARY_PATH", no_card_library_dir().string()},
  };
  // Assignment replaces a default of the same name, so the test's entry wins; a nullopt here turns
  // a default into a removal.
  for (const auto& [name, value] : start.env) env[name] = value;
  return env;
}

}  // namespace

std::filesystem::path e2e_program() { return KESTROVA_E2E_EXE; }
std::filesystem::path card_library_dir() { return KESTROVA_STAND_IN_NVML_DIR; }
std::filesystem::path no_card_library_dir() { return KESTROVA_STAND_IN_NVML_EMPTY_DIR; }

void put_card(Card card) {
  const std::filesystem::path dir = KESTROVA_E2E_PCI_DIR;
  // The folder is one path fixed at build time, so whatever card an earlier start left there has
  // to go first.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  if (card == Card::kNone) return;
  const std::filesystem::path slot = dir / "0000:01:00.0";
  std::filesystem::create_directories(slot);
  std::ofstream(slot / "class") << "0x030000\n";
  std::ofstream(slot / "vendor") << (card == Card::kNvidia ? "0x10de\n" : "0x1002\n");
  std::ofstream(slot / "device") << (card == Card::kNvidia ? "0x2504\n" : "0x73ff\n");
}

bool wait_workers(pid_t program, std::size_t count, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The count must match exactly, so 0 waits until no worker is left. Checking before the
    // deadline means that even a zero timeout looks once.
    if (children_with_arg(program, "--miner-worker").size() == count) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool is_consent_dialog(const XWindow& w) {
  // Any title but the main window's exact one passes, version included. A 400x200 window at (300,
  // 0) matches, while the same window at (0, 0) does not.
  return w.title != "Kestrova v0.4.0" && w.width >= 200 && w.height >= 120 && w.width < 1200 && w.height < 760 &&
         (w.x != 0 || w.y != 0);
}

E2eProgram::E2eProgram(const E2eStart& start) : Program(command_of(start), env_of(start), start.stderr_log) {}

}  // namespace kestrova::testing

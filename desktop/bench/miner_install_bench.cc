// Prints, side by side, the miner install of a 256 MiB file over loopback
// HTTPS against `curl -o` followed by `sha256sum` of the same file, and the
// installer's peak resident memory for a 16 MiB and a 256 MiB file (it must
// not grow with the size). Each install runs in a child process of its own
// (this program again, with --install) so its peak memory is its own.
//
// Usage: miner_install_bench [size-in-MiB]   (default 256)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "miner/miner_install.h"
#include "platform/crypto.h"
#include "platform/spawn.h"
#include "platform/unique_fd.h"
#include "tests/support/temp_env.h"
#include "tests/support/test_pki.h"
#include "tests/support/tls_test_server.h"

// Measures an installer and a curl plus sha256sum pair on the same generated files, all as child
// processes, so wall time and peak memory are taken the same way for each. The parent serves the
// files over HTTPS from its own process and spawns itself again with --install. The child takes
// the install path in main and reports back through its exit code alone. Proxy variables must be
// changed before the first spawn, because children inherit this process's environment.
extern char** environ;

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct ChildRun {
  // Stays -1 when the program cannot be spawned. WIFEXITED(-1) is false and -1 is not 0, so both
  // checks in bench count that as a failure.
  int status = -1;
  double seconds = 0;
  double peak_mib = 0;
};

// Runs a program (argument vector, no shell) with stdout on /dev/null and
// reports its wall time and peak resident memory.
ChildRun run_child(const std::vector<std::string>& args) {
  // posix_spawnp takes mutable char pointers, so the arguments are copied. argv points into these
  // strings, which must stay unchanged until the spawn.
  std::vector<std::string> texts = args;
  std::vector<char*> argv;
  for (auto& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only descriptor 1 is redirected; stderr is inherited, so a child's error message still reaches
  // the terminal.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ChildRun run;
  auto start = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return run;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage {};
  // wait4 yields the usage of this one child, whereas RUSAGE_CHILDREN would keep the largest peak
  // of all children so far. A wait interrupted by a signal is repeated.
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.status = status;
  // Linux gives ru_maxrss in KiB, so 20480 becomes 20.0 MiB.
  run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return run;
}

// A file of `mib` MiB of varied bytes.
void make_file(const fs::path& path, std::size_t mib) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  // The xorshift state must not be zero, or every byte would be zero. It carries on from block to
  // block, and the fixed seed gives the same file on each run.
  std::uint32_t x = 2463534242u;
  for (std::size_t i = 0; i < mib; ++i) {
    for (char& c : block) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

// Reads argv by position, in the order bench passes the arguments to run_child.
int install_mode(char** argv) {
  // --install URL SHA256 CA-FILE DATA-DIR
  std::ifstream ca_in(argv[4]);
  std::string ca((std::istreambuf_iterator<char>(ca_in)), {});
  MinerSource source{argv[2], argv[3], ca};
  auto result = ensure_miner_installed(source, argv[5]);
  if (!result.ok()) {
    std::fprintf(stderr, "install failed: %s\n", result.error().full_with_path().c_str());
    return 1;
  }
  return 0;
}

int bench(std::size_t big_mib) {
  testing::TempDirectory dir;
  testing::ScopedEnv env;
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    env.set(name, std::nullopt);
  testing::TestPki pki = testing::TestPki::make();
  testing::TlsTestServer server(pki);
  // The pattern takes word characters only, so a file name with a dot or hyphen would not match;
  // release16 does.
  server.get(R"(/file/(\w+))", [&](const httplib::Request& req, httplib::Response& res) {
    fs::path path = dir.path() / req.matches[1].str();
    // The content provider runs after this handler has returned, so it shares ownership of the
    // descriptor.
    auto fd = std::make_shared<UniqueFd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::uint64_t size = fs::file_size(path);
    res.set_content_provider(size, "application/octet-stream",
                             [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               static thread_local std::vector<char> buffer(1 << 16);
                               std::size_t n = std::min(length, buffer.size());
                               ssize_t got = ::pread(fd->get(), buffer.data(), n, static_cast<off_t>(offset));
                               // A short read is fine, as the provider is called again from the
                               // new offset. End of file or a read error returns false, which
                               // aborts the transfer.
                               return got > 0 && sink.write(buffer.data(), static_cast<std::size_t>(got));
                             });
  });
  server.start();
  const std::string self = current_executable()->string();

  std::printf("miner install over loopback HTTPS (one run each)\n");
  std::printf("%-10s %-32s %10s %14s\n", "size", "method", "seconds", "peak RSS MiB");
  for (std::size_t mib : {std::size_t{16}, big_mib}) {
    const std::string name = "release" + std::to_string(mib);
    make_file(dir.path() / name, mib);
    const std::string digest = *sha256_file_hex(dir.path() / name);
    const std::string url = server.origin() + "/file/" + name;
    const fs::path data = dir.path() / ("data" + std::to_string(mib));
    fs::create_directories(data);

    ChildRun ours = run_child({self, "--install", url, digest, pki.ca_cert.string(), data.string()});
    char size_text[32];
    std::snprintf(size_text, sizeof size_text, "%zu MiB", mib);
    if (!WIFEXITED(ours.status) || WEXITSTATUS(ours.status) != 0) {
      std::printf("%-10s %-32s failed\n", size_text, "ensure_miner_installed");
      return 1;
    }
    std::printf("%-10s %-32s %10.2f %14.1f\n", size_text, "ensure_miner_installed", ours.seconds,
                ours.peak_mib);

    const fs::path copy = dir.path() / ("curl" + std::to_string(mib));
    ChildRun curl = run_child({"curl", "-sS", "--cacert", pki.ca_cert.string(), "-o", copy.string(), url});
    ChildRun sum = run_child({"sha256sum", copy.string()});
    // Unlike a failed install, this does not end the benchmark; the row is marked and the loop
    // goes on.
    if (curl.status != 0 || sum.status != 0) {
      std::printf("%-10s %-32s unavailable (curl or sha256sum missing or failed)\n", size_text,
                  "curl -o + sha256sum");
    } else {
      // The two programs run one after the other, so times add up but peaks do not: 0.50 s and
      // 0.25 s give 0.75 s, while 12 and 6 MiB give 12.
      std::printf("%-10s %-32s %10.2f %14.1f\n", size_text, "curl -o + sha256sum",
                  curl.seconds + sum.seconds, std::max(curl.peak_mib, sum.peak_mib));
    }
    // Clearing up after each size limits disk use and lets a size argument of 16 reuse the same
    // names in the second pass.
    fs::remove(copy);
    fs::remove_all(data);
    fs::remove(dir.path() / name);
  }
  return 0;
}

}  // namespace
}  // namespace kestrova

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--install") return kestrova::install_mode(argv);
  std::size_t mib = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 256;
  // atoi returns 0 for text that is not a number, so such an argument also falls back to 256.
  if (mib == 0) mib = 256;
  return kestrova::bench(mib);
}

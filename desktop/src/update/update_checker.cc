/*
 * Checks a server for a newer release and reports the outcome as a JSON status. A cycle runs in
 * stages, each needing the one before: fetch the manifest, verify it, compare versions, then
 * download if needed. A failure before the download stage ends the cycle with a console line and
 * no report, while a failed download still yields a report. The detached thread repeats cycles,
 * and the memory it passes to each one keeps a release from being downloaded twice.
 */
#include "update/update_checker.h"

#include <malloc.h>

#include <cstdio>
#include <system_error>
#include <thread>

#include "platform/build_config.h"
#include "platform/http_client.h"
#include "update/appimage.h"
#include "update/manifest.h"
#include "update/update_dirs.h"
#include "update/update_download.h"

namespace kestrova {
namespace {

constexpr std::size_t kCopyBufferSize = 8192;

HttpOptions checker_http_options(const UpdateCheckInputs& inputs) {
  HttpOptions options;
  options.trust_pem = inputs.trust_pem;
  options.max_redirects = 0;
  options.header_timeout = inputs.http_wait;
  options.read_timeout = inputs.http_wait;
  options.min_bytes_per_second = kMinDownloadBytesPerSecond;
  options.buffer_size = kCopyBufferSize;
  return options;
}

void print_lines(const std::vector<std::string>& lines) {
  for (const auto& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

Json initial_update_status() {
  return Json{{"app", Json::object()},
              {"current_version", std::string(build::kVersion)},
              {"miner", Json::object()}};
}

UpdateCycleResult run_update_cycle(const UpdateCheckInputs& inputs, UpdateCheckerMemory& memory) {
  UpdateCycleResult result;
  // Moves the outer `result` out, so each call must be returned at once. The report stays empty,
  // which makes the thread post nothing and try again after its interval.
  auto check_failed = [&](const Error& error) {
    result.console_lines.push_back("Kestrova update check: " + error.full_with_path());
    return std::move(result);
  };

  auto client = HttpClient::create(checker_http_options(inputs));
  if (!client) return check_failed(client.error().error);
  auto response = client->get_buffered(inputs.origin + "/api/version", kMaxManifestBytes,
                                       inputs.manifest_limit);
  if (!response) return check_failed(response.error().error);
  if (response->status != 200) return check_failed(Error("Update manifest unavailable"));
  const std::string& body = response->body;
  if (response->over_limit || body.size() > kMaxManifestBytes)
    return check_failed(Error("Oversized manifest"));
  auto doc = parse_json_last_wins(body);
  if (!doc) return check_failed(doc.error());
  auto release = verify_release(*doc, inputs.public_key_text);
  if (!release) return check_failed(release.error());

  auto running = parse_version(build::kVersion);
  if (!running) return check_failed(running.error());
  // Both tests are strict. Running 0.4.0 against release 0.5.0 with minimum 0.4.0 gives available
  // but not required; a minimum of 0.5.0 gives both.
  const bool available = release->version_number > *running;
  const bool required = release->min_supported_number > *running;
  Json app = {{"available", available},
              {"required", required},
              {"version", release->version},
              {"notes", release->notes}};
  UpdateReport report;
  if (available) {
    // A release fetched in an earlier cycle is still reported as ready, but `ready_dir` stays
    // empty: the directory is handed over only in the report of the cycle that filled it.
    if (memory.downloaded_version == release->version) {
      app["ready"] = true;
    } else {
      auto dir = download_update(*client, *release, inputs.origin, inputs.appimage_env, body);
      if (dir) {
        app["ready"] = true;
        memory.downloaded_version = release->version;
        report.ready_dir = std::move(*dir);
      } else {
        // `memory` is left unchanged here, so the next cycle tries the download again.
        result.console_lines.push_back("Kestrova update: " + dir.error().full_with_path());
        app["download_error"] = true;
      }
    }
  }
  // Starting from the initial status keeps its other keys present; only "app" is replaced.
  report.status = initial_update_status();
  report.status["app"] = std::move(app);
  result.report = std::move(report);
  return result;
}

Status start_update_checker(UpdateCheckerSettings settings, UpdatePoster poster) {
  try {
    // The `try` covers starting the thread, not what runs inside it: an exception there does not
    // reach this handler.
    std::thread([settings = std::move(settings), poster = std::move(poster)] {
      // Runs once, before the first cycle, so the sweep never overlaps a download made by this
      // thread.
      clean_stale_updates(appimage_from_environment(), std::chrono::system_clock::now());
      UpdateCheckerMemory memory;
      while (true) {
        // The key and trust list are views into the lambda's own `settings`, which outlives every
        // cycle.
        UpdateCheckInputs inputs{settings.origin, settings.trust_pem, settings.public_key_text,
                                 appimage_from_environment()};
        UpdateCycleResult result = run_update_cycle(inputs, memory);
        print_lines(result.console_lines);
        // A cycle without a report skips the poster and goes on to the sleep.
        if (result.report && !poster(std::move(*result.report))) return;
        // The cycle's trust store and TLS state were freed into this thread's
        // own malloc arena, which would otherwise keep them resident while it
        // sleeps.
        ::malloc_trim(0);
        std::this_thread::sleep_for(settings.interval);
      }
    }).detach();
  } catch (const std::system_error& e) {
    return Error("Could not start the update checker", Error(e.what()));
  }
  return Status::Ok();
}

Status start_update_checker(std::string origin, UpdatePoster poster) {
  return start_update_checker(
      UpdateCheckerSettings{std::move(origin), std::string(build::ca_bundle()),
                            std::string(build::kReleasePublicKey), kCheckInterval},
      std::move(poster));
}

}  // namespace kestrova

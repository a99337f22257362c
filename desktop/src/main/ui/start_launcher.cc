#include "main/ui/start_launcher.h"

#include <system_error>
#include <thread>

#include "platform/build_config.h"

namespace kestrova {

Status ThreadStartLauncher::launch(StartJob job) {
  try {
    std::thread([origin = origin_, proxy = proxy_, job = std::move(job)]() mutable {
      auto fetched = fetch_pool_config(origin, build::ca_bundle());
      StartReady ready{std::move(job.message), std::move(job.page), job.generation, std::string()};
      if (fetched) {
        ready.outcome = std::move(*fetched);
      } else {
        ready.outcome = fetched.error().message();
      }
      (void)proxy.post(std::move(ready));
    }).detach();
  } catch (const std::system_error&) {
    return Error("failed to spawn thread");
  }
  return Status::Ok();
}

}  // namespace kestrova

#include "schedule/scheduler_world.h"

#include <time.h>

namespace kestrova {

int local_minutes_at(std::int64_t unix_seconds) {
  // tzset() so a changed TZ is followed; localtime_r then applies the offset
  // the zone has at that instant, so daylight-saving changes move with it.
  ::tzset();
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm local {};
  if (!::localtime_r(&t, &local)) return 0;
  return local.tm_hour * 60 + local.tm_min;
}

int local_minutes_now() { return local_minutes_at(static_cast<std::int64_t>(::time(nullptr))); }

}  // namespace kestrova

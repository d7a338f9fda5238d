/*
 * Maps a media store error to its HTTP failure by scanning kAnswers in order; the first kind the
 * cause matches picks the status and fixed message, else it is 500 with the caller's message.
 */
#include "areas/photos/store_failure.h"

#include <string_view>

#include "storage/storage.h"

namespace areas::photos {
namespace {

struct Answer {
  const core::ErrorKind* kind;
  int status;
  std::string_view message;
};

constexpr Answer kAnswers[] = {
    {&storage::kNotFound, 404, "file not found"},
    {&storage::kUnavailable, 503, "media store unavailable"},
    {&core::kNoSpace, 507, "not enough disk space"},
};

}  // namespace

std::unexpected<core::Error> StoreFailure(http::Context& c, std::string message, core::Error cause) {
  for (const auto& a : kAnswers) {
    if (!cause.Is(*a.kind)) continue;
    // Only the 503 row sets Retry-After.
    if (a.status == 503) c.SetHeader("Retry-After", std::to_string(kStoreRetryAfterSeconds));
    return core::HttpFail(a.status, std::string(a.message), std::move(cause));
  }
  return core::HttpFail(500, std::move(message), std::move(cause));
}

}  // namespace areas::photos

/*
 * Deletes objects under the media prefixes that no photo row names and that are old enough, and
 * runs that pass on a schedule. CollectOrphanedMedia reads the named keys once, then walks each
 * prefix's listing and deletes as it goes. MediaCollector owns a Periodic loop that calls pass
 * with the clock's current time and kOrphanAge. The stop token is checked for each listed object,
 * so a stop ends the pass as a listing failure, which pass does not log.
 */
#include "service/media_collector.h"

#include <fmt/format.h>

#include "logging/logger.h"
#include "service/photos.h"

namespace service {

core::Result<CollectedMedia> CollectOrphanedMedia(const database::Handle& db, storage::Storage& store, core::Time now,
                                                  std::chrono::seconds olderThan, std::stop_token stop) {
  auto named = NamedMediaKeys(db);
  if (!named) return core::Wrapped("read named media keys", named.error());
  // No photo at all: more likely a database that is not this store's (a
  // fresh one, a failed restore) than a store of nothing but orphans.
  if (named->empty()) return CollectedMedia{};
  // Example: now 12:00 with olderThan 1h gives a cutoff of 11:00. An object modified at 11:30 is
  // kept, and one modified at 11:00 or earlier may go.
  auto cutoff = now.instant - olderThan;
  CollectedMedia freed;
  for (std::string_view prefix : kMediaPrefixes) {
    auto listed = store.List(prefix, [&](const storage::Listed& o) -> core::Result<void> {
      if (stop.stop_requested()) return core::Fail("stopped");
      if (o.modified.instant > cutoff || named->contains(o.key)) return {};
      // A failed delete returns success, so the listing goes on; the object is not counted as
      // freed.
      if (auto r = store.Delete(o.key); !r) {
        logging::Warn("media collector: failed to delete an orphaned object", {{"key", o.key}, {"error", r.error()}});
        return {};
      }
      ++freed.objects;
      freed.bytes += o.size;
      return {};
    });
    // The error carries the counts removed so far, and the remaining prefixes are not listed.
    if (!listed) {
      return core::Wrapped(fmt::format("list {} ({} objects, {} bytes removed before)", prefix, freed.objects, freed.bytes),
                           listed.error());
    }
  }
  return freed;
}

// loop_ is initialised last, since it is declared last, so the first pass it runs sees db_, store_
// and now_ already built.
MediaCollector::MediaCollector(database::Db db, storage::Storage& store, core::Clock now,
                               std::chrono::milliseconds every)
    : db_(std::move(db)), store_(store), now_(std::move(now)), loop_(every, [this](std::stop_token stop) { pass(stop); }) {}

void MediaCollector::pass(std::stop_token stop) {
  auto freed = CollectOrphanedMedia(db_, store_, core::Time::FromSystem(now_()), kOrphanAge, stop);
  if (!freed) {
    // A failure caused by a stop request is dropped silently.
    if (!stop.stop_requested()) logging::Warn("media collector: pass failed", {{"error", freed.error()}});
    return;
  }
  logging::Info("media collector: removed orphaned objects", {{"objects", freed->objects}, {"bytes", freed->bytes}});
}

std::unique_ptr<MediaCollector> StartMediaCollector(database::Db db, storage::Storage& store, core::Clock now,
                                                    std::chrono::milliseconds every) {
  return std::make_unique<MediaCollector>(std::move(db), store, std::move(now), every);
}

}  // namespace service

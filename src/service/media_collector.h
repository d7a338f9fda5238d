// The orphan collector: objects in the media store that no photo row names
// (a server stopped between storing a photo and writing its row, a delete
// whose store was down) are removed once they are old enough that no upload
// can still be writing its row.
//
//   auto collector = service::StartMediaCollector(db, store);   // a pass now, then daily
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>

#include "core/clock.h"
#include "core/error.h"
#include "core/time.h"
#include "database/database.h"
#include "service/periodic.h"
#include "storage/storage.h"

namespace service {

// An object younger than this may belong to an upload in progress.
inline constexpr std::chrono::seconds kOrphanAge = std::chrono::hours(1);

struct CollectedMedia {
  std::int64_t objects = 0;
  std::uint64_t bytes = 0;
};

// One pass at `now`: every object under the photos' prefixes that no row
// names and that was last written `olderThan` or more before `now` is
// deleted through the store. The named keys are read first, so a row written
// meanwhile names only an object too young to go. Without a single photo row
// nothing is removed: that database is more likely not the store's. A
// listing that fails ends the pass with an error saying what it had removed;
// a delete that fails is logged and passed over.
core::Result<CollectedMedia> CollectOrphanedMedia(const database::Handle& db, storage::Storage& store, core::Time now,
                                                  std::chrono::seconds olderThan = kOrphanAge,
                                                  std::stop_token stop = {});

class MediaCollector {
 public:
  static constexpr std::chrono::hours kInterval{24};
  MediaCollector(database::Db db, storage::Storage& store, core::Clock now, std::chrono::milliseconds every);

 private:
  void pass(std::stop_token stop);

  database::Db db_;
  storage::Storage& store_;
  core::Clock now_;
  Periodic loop_;  // last: stopped before the rest goes
};

// Starts the collector: a pass at once, then one every `every`; each pass
// logs what it freed.
std::unique_ptr<MediaCollector> StartMediaCollector(database::Db db, storage::Storage& store,
                                                    core::Clock now = core::SystemNow,
                                                    std::chrono::milliseconds every = MediaCollector::kInterval);

}  // namespace service

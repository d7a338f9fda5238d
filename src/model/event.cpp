/*
 * Declares how Event maps to the events table: each F entry pairs a struct member with its column,
 * column type and options, and the list after the fields adds a composite index over lat and lng.
 * The declaration is built on the first call to Describe<Event>, and every later call returns that
 * same object. The header points to entity.h for the generic operations that read it.
 */
#include "model/event.h"

#include "model/declare.h"

namespace model {

template <>
const Entity<Event>& Describe<Event>() {
  // A function-local static, so it is constructed once, thread-safely, on first use. Events
  // declare no foreign keys; only an index list follows the fields.
  static const Entity<Event> e("events",
                               {
                                   F(&Event::ID, id()),
                                   F(&Event::Name, Col("name", kText).NotNull()),
                                   F(&Event::Description, Col("description", kText)),
                                   F(&Event::Venue, Col("venue", kText)),
                                   F(&Event::ImageURL, Col("image_url", kText)),
                                   F(&Event::Lat, Col("lat", kReal), kOmit),
                                   F(&Event::Lng, Col("lng", kReal), kOmit),
                                   F(&Event::StartTime, Col("start_time", kTime)),
                                   F(&Event::EndTime, Col("end_time", kTime)),
                                   F(&Event::Category, Col("category", kText)),
                                   F(&Event::SourceID, Col("source_id", kText)),
                                   F(&Event::SourceURL, Col("source_url", kText)),
                                   F(&Event::RawData, Col("raw_data", kJson), kOmit),
                                   F(&Event::CreatedAt, Col("created_at", kTime)),
                               },
                               {{"idx_events_lat_lng", {"lat", "lng"}, false}});
  return e;
}

}  // namespace model

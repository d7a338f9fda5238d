// A trip as one document: exported from a trip the caller can see, imported
// into a group of the caller's.
#include <fmt/format.h>

#include "areas/trips/store.h"
#include "areas/trips/transfer.h"
#include "areas/trips/trip_handler.h"
#include "core/text.h"
#include "logging/logger.h"
#include "middleware/access.h"
#include "middleware/auth.h"
#include "service/trips.h"

namespace areas::trips {
namespace {

// Answered with 400 only when neither the document, the `group_id` query nor any of the caller's
// own groups gives a group to import into.
constexpr std::string_view kNoGroup =
    "you don't currently belong to any group, so you can't import a trip \u2014 ask an admin or sharer to add you to a "
    "group first";

}  // namespace

// Read access is enough to export (`needEdit` is false). Access is checked before the trip is
// loaded, so a caller without access gets the refusal from `RequireTripAccess` rather than a load
// result. `ExportDocument` builds the whole document from the loaded trip.
core::Result<void> TripHandler::ExportTrip(http::Context& c) const {
  std::string tripID = c.Param("id");
  if (auto r = middleware::RequireTripAccess(c, db_, tripID, /*needEdit=*/false); !r) return r;
  auto trip = service::LoadTrip(db_, tripID);
  if (!trip) return core::Fail(trip.error());
  return c.JSON(200, ExportDocument(db_, *trip));
}

// Runs in a fixed order: parse the body, read the document, refuse newer versions, refuse a blank
// title, resolve the group, plan, then write. Nothing is written before `Import`, so a refusal at
// any earlier step leaves the database untouched.
core::Result<void> TripHandler::ImportTrip(http::Context& c) const {
  auto body = c.JSONBody();
  if (!body) return core::Fail(body.error());
  auto doc = ReadTransferDocument(*body);
  if (!doc) return core::Fail(doc.error());
  // Versions up to and including `kTransferVersion` are accepted.
  if (doc->version > kTransferVersion) {
    return core::HttpFail(400, fmt::format("this trip was exported from a newer version of Wanderkin (payload version {}, "
                                           "this server supports up to {}) \u2014 update this backend before importing it",
                                           doc->version, kTransferVersion));
  }
  // A title of only whitespace counts as missing. It is refused before any group lookup.
  if (core::TrimSpace(doc->trip.Title).empty()) return core::HttpFail(400, "trip title is required");

  std::string userID = middleware::UserID(c);
  // A group named in the document wins over the `group_id` query parameter.
  std::string groupID = doc->groupID.empty() ? c.Query("group_id") : doc->groupID;
  if (!groupID.empty()) {
    if (auto r = middleware::RequireGroupMember(c, db_, groupID); !r) return r;
  } else {
    // Has three outcomes: a read error answers 500, an empty optional means the caller is in no
    // group (400), and otherwise the first group is used.
    auto first = FirstGroupOf(db_, userID);
    if (!first) return core::HttpFail(500, "failed to import trip", std::move(first.error()));
    if (!*first) return core::HttpFail(400, std::string(kNoGroup));
    groupID = std::move(**first);
  }

  // `datesAssigned` is true when the plan had to give the trip dates. It is logged below and
  // echoed in the reply.
  auto plan = PlanImport(*doc, userID, groupID, core::Time::FromSystem(now_()));
  if (!plan) return core::Fail(plan.error());
  model::Trip& trip = plan->trip;
  auto counts = Import(db_, *doc, trip);
  if (!counts) return core::HttpFail(500, "failed to import trip", std::move(counts.error()));
  if (plan->datesAssigned) {
    logging::Info("imported trip had no dates; assigned a run long enough for its days",
                  {{"trip_id", trip.ID}, {"days", trip.DayCount()}});
  }
  // `places_reused` and `places_total` come from the counts that `Import` returned for this write.
  return c.JSON(201, boost::json::object{{"id", trip.ID},
                                         {"places_reused", counts->placesReused},
                                         {"places_total", counts->placesTotal},
                                         {"dates_assigned", plan->datesAssigned}});
}

}  // namespace areas::trips

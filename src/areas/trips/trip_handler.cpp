/*
 * Serves the HTTP requests that list, create, read, update and delete trips, and that list, invite
 * and remove a trip's members. Every handler that takes a trip id checks the caller's trip access
 * first, needing edit rights for each change, then works through the service layer and answers
 * with JSON or no content. Update reads the body into TripChanges, may move the trip to another
 * group, replaces only the non-empty text fields and reparses any given dates. A trip that loses
 * days goes through saveShorter, which checks the lost days for plans and saves in one
 * transaction. Deleting and inviting by e-mail also run in a transaction.
 */
#include "areas/trips/trip_handler.h"

#include <fmt/format.h>

#include <optional>

#include "areas/common/fields.h"
#include "areas/common/roster_store.h"
#include "areas/trips/store.h"
#include "areas/trips/trip_dates.h"
#include "middleware/access.h"
#include "middleware/auth.h"
#include "middleware/guards.h"
#include "model/model.h"
#include "pairing/store.h"
#include "service/photos.h"
#include "service/trip_days.h"
#include "service/trips.h"
#include "service/users.h"

namespace areas::trips {
namespace {

// ---- Update ---------------------------------------------------------------

struct TripChanges {
  // An empty string stands for a field that was absent or given empty; Update keeps the stored
  // value in both cases.
  std::string title, destination, startDate, endDate, status;
  // Unlike the text fields, absent and empty differ here: nullopt keeps the trip's group, while an
  // empty id is refused by moveToGroup.
  std::optional<std::string> groupID;
  // When true, saveShorter clears the lost days instead of refusing the shortening with a 409.
  bool shortlistStranded = false;
};

// All fields are read first, then f.Check() decides once whether the body was acceptable; on
// failure its error is returned and the partly filled changes are dropped.
core::Result<TripChanges> readChanges(const boost::json::object& body) {
  BodyFields f(body);
  TripChanges ch{.title = f.String("title", Text::Line).value_or(""),
                 .destination = f.String("destination", Text::Line).value_or(""),
                 .startDate = f.String("start_date").value_or(""),
                 .endDate = f.String("end_date").value_or(""),
                 .status = f.String("status", Text::Line).value_or(""),
                 .groupID = f.String("group_id"),
                 .shortlistStranded = f.Bool("shortlist_stranded_stops").value_or(false)};
  if (auto r = f.Check(); !r) return core::Fail(r.error());
  return ch;
}

core::Result<void> moveToGroup(const http::Context& c, const database::Handle& db, model::Trip& trip,
                               const std::optional<std::string>& groupID) {
  if (!groupID) return {};
  // A trip must stay in some group, so an empty id is a 400 rather than a way to detach it.
  if (groupID->empty()) return core::HttpFail(400, "group_id cannot be cleared \u2014 a trip must belong to a group");
  // The caller must belong to the target group; the trip is changed only after that check passes,
  // and only in memory until Update saves it.
  if (auto r = middleware::RequireGroupMember(c, db, *groupID); !r) return r;
  trip.GroupID = *groupID;
  return {};
}

// Replaces the dates that are given; answers whether any was.
core::Result<bool> applyDates(model::Trip& trip, const TripChanges& ch) {
  bool changed = false;
  // Pairs each body field name with its text and the trip member it replaces, so one loop handles
  // both dates; a bad end_date returns after start_date was already replaced in memory, but Update
  // then returns without saving.
  for (auto [field, text, slot] : {std::tuple{"start_date", &ch.startDate, &trip.StartDate},
                                   std::tuple{"end_date", &ch.endDate, &trip.EndDate}}) {
    // Empty text means the date was not given, so the stored date stays.
    if (text->empty()) continue;
    auto date = ParseTripDate(*text);
    if (!date) return core::HttpFail(400, fmt::format("{} must be a date, as YYYY-MM-DD", field));
    *slot = *date;
    changed = true;
  }
  return changed;
}

// Returned through refuseStranded when the days a shortening removes still hold stops or blocks.
constexpr core::Refusal kStopsOutsideTrip{409, "the new dates remove days that have something planned on them",
                                          "STOPS_OUTSIDE_TRIP"};

// The 409 that lists what the removed days still hold.
std::unexpected<core::Error> refuseStranded(std::int64_t days, const service::PlansBeyond& plans) {
  // Each stranded stop is listed with its day number so the client can show what would be lost;
  // blocks are sent only as their count.
  boost::json::array stops;
  for (const auto& s : plans.stops) {
    stops.push_back(boost::json::object{
        {"id", s.ID}, {"place_id", s.PlaceID}, {"place_name", s.PlaceName}, {"day_number", s.DayNumber}});
  }
  return core::Refuse(kStopsOutsideTrip,
                      boost::json::object{{"days", days}, {"stops", std::move(stops)}, {"blocks", plans.blocks}});
}

// A shorter trip: refuse while the lost days hold plans, unless asked to
// move their stops to the shortlist; then save and clear in one go. The
// check runs in the same transaction, so no stop slips in between.
core::Result<void> saveShorter(http::Context& c, const database::Db& db, model::Trip& trip, std::int64_t days,
                               bool shortlistStranded) {
  auto saved = db.Transaction([&](database::Tx& tx) -> core::Result<void> {
    // Reads inside the transaction, so the check and the clearing see the same stops.
    auto plans = service::plansBeyondDay(tx, trip.ID, days);
    if (!plans) return core::HttpFail(500, "failed to check the trip's days", std::move(plans.error()));
    // Example: shortening from 10 to 7 days with a stop on day 9 is refused unless
    // shortlistStranded is set; with it, the trip is saved and the days beyond 7 are cleared.
    if ((!plans->stops.empty() || plans->blocks > 0) && !shortlistStranded) return refuseStranded(days, *plans);
    // A failing save returns before anything is cleared.
    if (auto r = service::SaveTrip(tx, trip); !r) return r;
    return service::clearDaysBeyond(tx, trip.ID, days);
  });
  if (!saved) return core::HttpOr(500, "failed to update trip", std::move(saved.error()));
  // The trip is answered only after the transaction returned without error.
  return c.JSON(200, model::ToJSON(trip));
}

// ---- Members --------------------------------------------------------------

struct Invitation {
  service::FoundUser invitee;
  model::TripMember member;
};

// The user with that e-mail, made as a plain member when there is none.
core::Result<Invitation> inviteByEmail(const database::Handle& tx, const std::string& tripID, const std::string& email,
                                       const std::string& role) {
  // invitee.created tells whether the account was made just now; the response reports it as
  // is_new_guest.
  auto invitee = service::FindOrCreateUserByEmail(tx, email);
  if (!invitee) return core::Fail(std::move(invitee.error()));
  Invitation inv{.invitee = std::move(*invitee)};
  inv.member = model::TripMember{.TripID = tripID, .UserID = inv.invitee.user.ID, .Role = role};
  // A false result from AddTripMember is answered as an existing membership, with 409.
  if (!service::AddTripMember(tx, inv.member)) return core::HttpFail(409, "this user has already been invited to this trip");
  return inv;
}

}  // namespace

core::Result<void> TripHandler::List(http::Context& c) const {
  std::string userID = middleware::UserID(c);
  // page and limit default to 1 and 20 and are echoed back as QueryInt returned them, even when no
  // trips are read.
  std::int64_t page = QueryInt(c, "page", 1), limit = QueryInt(c, "limit", 20);
  std::vector<model::Trip> trips;
  std::int64_t total = 0;
  std::string groupID = c.Query("group_id");
  // A signed link has no trips, and a malformed group id names no group.
  if (!userID.empty() && (groupID.empty() || IsID(groupID))) {
    auto found = CallerTripsPage(db_, userID, groupID, page, limit);
    if (!found) return core::HttpFail(500, "failed to list trips", std::move(found.error()));
    total = found->total;
    trips = std::move(found->trips);
    // Covers are filled only for the trips of this page.
    if (auto r = service::FillTripCovers(db_, cfg_.MediaURLSecret, now_(), trips); !r) {
      return core::HttpFail(500, "failed to list trips", std::move(r.error()));
    }
  }
  // Built by hand, for example {"data":[...],"total":42,"page":1,"limit":20}; when the caller has
  // nothing to list, data is empty and total is 0.
  std::string body = "{\"data\":";
  model::AppendFieldsJSONArray(body, trips);
  for (auto [key, n] : {std::pair{",\"total\":", total}, {",\"page\":", page}, {",\"limit\":", limit}}) {
    body += key;
    core::AppendJSONNumber(body, n);
  }
  body += '}';
  return c.RawJSON(200, std::move(body));
}

core::Result<void> TripHandler::Create(http::Context& c) const {
  auto body = c.JSONBody();
  if (!body) return core::Fail(body.error());
  BodyFields f(*body);
  model::Trip trip;
  trip.Title = f.String("title", Text::Line).value_or("");
  trip.Destination = f.String("destination", Text::Line).value_or("");
  trip.Status = f.String("status", Text::Line).value_or("");
  std::string start = f.String("start_date").value_or(""), end = f.String("end_date").value_or("");
  std::string groupID = f.String("group_id").value_or("");
  // Body errors come before any access check, so a malformed request is refused without touching
  // the database.
  if (auto r = f.Check(); !r) return r;
  if (groupID.empty()) return core::HttpFail(400, "group_id is required");
  // A trip can only be created in a group the caller belongs to.
  if (auto r = middleware::RequireGroupMember(c, db_, groupID); !r) return r;
  trip.UserID = middleware::UserID(c);
  if (trip.UserID.empty()) return core::HttpFail(401, "unauthorized");

  // Unlike Update, Create needs both dates.
  trip.StartDate = ParseTripDate(start);
  if (!trip.StartDate) return core::HttpFail(400, "start_date is required, as YYYY-MM-DD");
  trip.EndDate = ParseTripDate(end);
  if (!trip.EndDate) return core::HttpFail(400, "end_date is required, as YYYY-MM-DD");
  // A DayCount of zero or less is reported as an end before the start; above kMaxTripDays the trip
  // is refused so its day containers stay bounded.
  if (trip.DayCount() <= 0) return core::HttpFail(400, "end_date cannot be before start_date");
  if (trip.DayCount() > kMaxTripDays) return core::HttpFail(400, std::string(kTooLong));

  // Without a status the trip starts as "planning".
  if (trip.Status.empty()) trip.Status = "planning";
  trip.GroupID = groupID;
  if (auto r = service::CreateTrip(db_, trip); !r) return core::HttpFail(500, "failed to create trip", std::move(r.error()));
  return c.JSON(201, model::ToJSON(trip));
}

core::Result<void> TripHandler::Get(http::Context& c) const {
  std::string tripID = c.Param("id");
  if (auto r = middleware::RequireTripAccess(c, db_, tripID, /*needEdit=*/false); !r) return r;
  auto trip = service::LoadTrip(db_, tripID);
  if (!trip) return core::Fail(trip.error());
  auto out = model::ToJSON(*trip);
  // The caller's own role on this trip is added next to the trip's fields.
  out["role"] = middleware::TripRole(db_, middleware::UserID(c), tripID);
  return c.JSON(200, out);
}

core::Result<void> TripHandler::Update(http::Context& c) const {
  std::string tripID = c.Param("id");
  if (auto r = middleware::RequireTripAccess(c, db_, tripID, /*needEdit=*/true); !r) return r;
  auto trip = service::LoadTrip(db_, tripID);
  if (!trip) return core::Fail(trip.error());
  auto body = c.JSONBody();
  if (!body) return core::Fail(body.error());
  auto ch = readChanges(*body);
  if (!ch) return core::Fail(ch.error());

  // The group move comes before any other change, so a refused group ends the request with nothing
  // applied.
  if (auto r = moveToGroup(c, db_, *trip, ch->groupID); !r) return r;
  // None of these can be cleared: an empty value keeps the stored one.
  for (auto [given, stored] : {std::pair{&ch->title, &trip->Title}, std::pair{&ch->destination, &trip->Destination},
                               std::pair{&ch->status, &trip->Status}}) {
    if (!given->empty()) *stored = *given;
  }
  // Taken from the stored dates before applyDates replaces them, so days < oldDays tells a
  // shortening apart.
  std::int64_t oldDays = trip->DayCount();
  auto datesChanged = applyDates(*trip, *ch);
  if (!datesChanged) return core::Fail(datesChanged.error());
  std::int64_t days = trip->DayCount();
  // Checked only when a date was given, so edits that leave the dates alone are not refused
  // because of the stored span.
  if (*datesChanged && days <= 0) {
    return core::HttpFail(400, "a trip needs a start_date and an end_date, and cannot end before it starts");
  }
  if (*datesChanged && days > kMaxTripDays) return core::HttpFail(400, std::string(kTooLong));

  // Example: a stored 10-day trip whose end_date moves three days earlier gives days = 7 < 10 and
  // goes through saveShorter; trips of equal or greater length are saved directly.
  if (days < oldDays) return saveShorter(c, db_, *trip, days, ch->shortlistStranded);
  // Saving adds the containers of any new days.
  if (auto r = service::SaveTrip(db_, *trip); !r) return core::HttpFail(500, "failed to update trip", std::move(r.error()));
  return c.JSON(200, model::ToJSON(*trip));
}

core::Result<void> TripHandler::Delete(http::Context& c) const {
  std::string tripID = c.Param("id");
  if (auto r = middleware::RequireTripAccess(c, db_, tripID, /*needEdit=*/true); !r) return r;
  // One transaction: a failing mark must not leave a trip whose itinerary is gone.
  const core::Time now = core::Time::FromSystem(now_());
  auto deleted = db_.Transaction([&](database::Tx& tx) -> core::Result<void> {
    // The caller's id is passed along with the trip id; any error here stops the transaction
    // before the links are touched.
    if (auto r = service::DeleteTrip(tx, tripID, middleware::UserID(c)); !r) return r;
    return pairing::EndTripShareLinks(tx, tripID, now);
  });
  if (!deleted) return core::HttpOr(500, "failed to delete trip", std::move(deleted.error()));
  return c.NoContent(204);
}

core::Result<void> TripHandler::ListMembers(http::Context& c) const {
  std::string tripID = c.Param("id");
  if (auto r = middleware::RequireTripAccess(c, db_, tripID, /*needEdit=*/false); !r) return r;
  std::string out = R"({"data":)";
  // The roster JSON is appended straight into the response text after the data key.
  if (auto r = AppendRosterJSON(db_, Roster::Trip, tripID, out); !r) {
    return core::HttpFail(500, "failed to list members", std::move(r.error()));
  }
  out += '}';
  return c.RawJSON(200, std::move(out));
}

core::Result<void> TripHandler::InviteMember(http::Context& c) const {
  std::string tripID = c.Param("id");
  if (auto r = middleware::RequireTripAccess(c, db_, tripID, /*needEdit=*/true); !r) return r;
  // The trip is loaded only to confirm that it exists; the loaded value is not used.
  if (auto trip = service::LoadTrip(db_, tripID); !trip) return core::Fail(trip.error());
  auto body = c.JSONBody();
  if (!body) return core::Fail(body.error());
  BodyFields f(*body);
  std::string email = f.String("email").value_or(""), role = f.String("role").value_or("");
  if (!f.Valid()) return core::HttpFail(400, "invalid request body");
  if (email.empty()) return core::HttpFail(400, "email is required");
  // Without a role the invitee becomes a viewer; only editor and viewer can be given.
  if (role.empty()) role = middleware::kTripRoleViewer;
  if (role != middleware::kTripRoleEditor && role != middleware::kTripRoleViewer) {
    return core::HttpFail(400, "role must be editor or viewer");
  }

  // The new user and the membership together: a refused membership leaves no stray account.
  auto inv = db_.Transaction([&](database::Tx& tx) { return inviteByEmail(tx, tripID, email, role); });
  if (!inv) return core::HttpOr(500, "failed to invite member", std::move(inv.error()));
  // The answer combines the membership and the invitee's account, with created_at in RFC 3339.
  return c.JSON(201, boost::json::object{{"id", inv->member.ID},
                                         {"user_id", inv->invitee.user.ID},
                                         {"email", inv->invitee.user.Email},
                                         {"role", inv->member.Role},
                                         {"created_at", core::FormatRfc3339(inv->member.CreatedAt)},
                                         {"is_new_guest", inv->invitee.created}});
}

core::Result<void> TripHandler::RemoveMember(http::Context& c) const {
  std::string tripID = c.Param("id");
  if (auto r = middleware::RequireTripAccess(c, db_, tripID, /*needEdit=*/true); !r) return r;
  // IDParam fails with "member not found" when the userId parameter cannot be used.
  auto userID = IDParam(c, "userId", "member not found");
  if (!userID) return core::Fail(userID.error());
  auto n = service::RemoveTripMember(db_, tripID, *userID);
  if (!n) return core::HttpFail(500, "failed to remove member", std::move(n.error()));
  // Zero removed rows means the user was not a member of this trip, so the answer is 404 rather
  // than 204.
  if (*n == 0) return core::HttpFail(404, "member not found");
  return c.NoContent(204);
}

}  // namespace areas::trips

// Stored values keep within their bounds on every route that stores them,
// on both engines: a text one character beyond the bound of its kind, or a
// coordinate out of range, is refused by name and stores nothing; the bound
// itself is accepted.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "areas/common/fields.h"
#include "model/model.h"
#include "support/api_test.h"
#include "support/pairing.h"

namespace {

namespace json = boost::json;
using areas::Text;
using testsupport::ApiReply;
using testsupport::Caller;

// A value of `chars` characters for a field of the kind. Free text and
// documents are made of two-byte characters, so the bound is seen to count
// characters, not bytes.
json::value sized(Text kind, std::size_t chars) {
  // The character UTF-8 encodes in two bytes, so n characters are 2n bytes; for n = 3 that is six
  // bytes, and a check that counted bytes would refuse values at half the bound.
  auto wide = [](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "\u00e9";
    return s;
  };
  // Every case asks for the bound and for the bound plus one, and each branch below builds a value
  // whose character count is exactly `chars`.
  switch (kind) {
    case Text::Token:
      return json::value(std::string(chars, 'a'));
    // The prefix of 21 characters counts toward the total, so `chars` = 100 gives the prefix plus
    // 79 'a's and the value stays a well-formed URL.
    case Text::URL: {
      std::string base = "https://example.test/";
      return json::value(base + std::string(chars - base.size(), 'a'));
    }
    case Text::Document:
      // Serialized, the object reads {"x":""} plus the string, eight characters of punctuation and
      // key, so the string gets chars - 8; for chars = 10 it holds two wide characters.
      return json::object{{"x", wide(chars - 8)}};  // {"x":"…"}
    // Every other kind, among them Line and Note as used in the table, is wide characters alone.
    default:
      return json::value(wide(chars));
  }
}

// Records a failure on any status but 200 or 201 yet still returns, giving "" when the reply is
// not an object or has no string "id", so the setup can check all ids in one assertion.
std::string id(const ApiReply& r) {
  EXPECT_TRUE(r.status == 200 || r.status == 201) << r.body;
  const auto* v = r.json.is_object() ? r.json.as_object().if_contains("id") : nullptr;
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

class BoundsApi : public testsupport::ApiTest {
 protected:
  // The values of one column, to show that a refused request left them as they were.
  std::vector<std::string> column(const std::string& tableDotColumn) {
    // Splits at the first dot: "trips.title" reads column title of table trips.
    auto dot = tableDotColumn.find('.');
    // Casting to text and folding NULL into '' lets any column, numeric lat and lng included, be
    // compared as strings.
    auto rows = db_.Query(fmt::format("SELECT COALESCE(CAST({} AS TEXT), '') FROM {}", tableDotColumn.substr(dot + 1),
                                      tableDotColumn.substr(0, dot)));
    EXPECT_TRUE(rows) << rows.error().Text();
    std::vector<std::string> out;
    if (rows) {
      // "?" marks a value that could not be read as a string.
      for (const auto& row : *rows) out.push_back(row.Get<std::string>(0).value_or("?"));
    }
    // Sorting makes the before and after comparison independent of row order, which the query
    // leaves open.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_P(BoundsApi, StoredValuesKeepWithinTheirBounds) {
  cfg_->PublicAppURL = "https://wanderkin.example.test";
  Caller alice = MakeUser("admin", "Alice");
  std::string group = MakeGroup(alice);
  // The stop below is made with `place`, so the case that adds a stop to the trip uses `other`, a
  // place not yet on it.
  std::string place = MakePlace(group), other = MakePlace(group, "Pantheon");
  std::string trip = id(Call(alice, "POST", "/api/trips",
                             {{"title", "Rome"}, {"start_date", "2025-03-01"}, {"end_date", "2025-03-03"}, {"group_id", group}}));
  std::string stop = id(Call(alice, "POST", "/api/trips/" + trip + "/places", {{"place_id", place}, {"day_number", 1}}));
  std::string slot = id(Call(alice, "POST", "/api/trips/" + trip + "/slots", {{"day_number", 1}, {"slot_type", "lunch"}}));
  std::string todo = id(Call(alice, "POST", "/api/trips/" + trip + "/todos", {{"title", "Tickets"}}));
  std::string album = id(Call(alice, "POST", "/api/albums", {{"title", "Rome"}, {"group_id", group}}));
  std::string inbox = id(Call(alice, "POST", "/api/inbox", {{"note", "later"}}));
  // The photo is written through the model layer rather than a route; the location cases take
  // photo.ID after Create.
  model::Photo photo{.TripID = trip, .UserID = alice.id, .R2Key = "photos/x/y-original.jpg"};
  ASSERT_TRUE(model::Create(db_, photo));
  // Pairing yields a device token that the `phone` caller uses for the push subscription cases;
  // the second code, minted after, is left unused for the anonymous /api/pair case.
  auto paired = testsupport::Pair(Port(), testsupport::MintCode(db_, {.user = alice.id}));
  ASSERT_EQ(paired.status, 201) << paired.body;
  Caller phone{alice.id, std::string(paired.json.at("device_token").as_string())};
  std::string code = testsupport::MintCode(db_, {.user = alice.id});
  // The case table builds paths and bodies from these ids, so all must be present before it is
  // built.
  ASSERT_FALSE(trip.empty() || stop.empty() || slot.empty() || todo.empty() || album.empty() || inbox.empty());

  const std::string tripPath = "/api/trips/" + trip;
  const json::object noBody;
  struct Case {
    const Caller* who;  // nullptr: no caller
    std::string method, path;
    json::object body;          // a valid body that the field joins
    std::string field;          // "keys.p256dh" reaches into an object; "" is the whole body
    std::optional<Text> kind;   // none: a coordinate, "lat" or "lng"
    std::string stored;         // the column the value would land in
  };
  // Each row gives the caller, the route, a base body the route accepts, the field to size, its
  // kind and the column a stored value would land in; several rows share one column, such as
  // app_settings.value.
  const Case cases[] = {
      {&alice, "POST", "/api/trips", {{"start_date", "2025-03-01"}, {"end_date", "2025-03-02"}, {"group_id", group}},
       "title", Text::Line, "trips.title"},
      {&alice, "POST", "/api/trips", {{"start_date", "2025-03-01"}, {"end_date", "2025-03-02"}, {"group_id", group}},
       "destination", Text::Line, "trips.destination"},
      {&alice, "POST", "/api/trips", {{"start_date", "2025-03-01"}, {"end_date", "2025-03-02"}, {"group_id", group}},
       "status", Text::Line, "trips.status"},
      {&alice, "PUT", tripPath, noBody, "title", Text::Line, "trips.title"},
      {&alice, "PUT", tripPath, noBody, "destination", Text::Line, "trips.destination"},
      {&alice, "POST", tripPath + "/share", noBody, "name", Text::Line, "pairing_tokens.invitee_name"},
      {&alice, "POST", tripPath + "/places", {{"place_id", other}, {"day_number", 1}}, "personal_notes", Text::Note,
       "trip_stops.personal_notes"},
      {&alice, "PUT", tripPath + "/places/" + stop, noBody, "personal_notes", Text::Note, "trip_stops.personal_notes"},
      {&alice, "POST", tripPath + "/slots", {{"day_number", 2}, {"slot_type", "dinner"}}, "start_time", Text::Line,
       "trip_containers.start_time"},
      {&alice, "PUT", tripPath + "/slots/" + slot, noBody, "end_time", Text::Line, "trip_containers.end_time"},
      {&alice, "POST", tripPath + "/todos", noBody, "title", Text::Line, "trip_todos.title"},
      {&alice, "PUT", tripPath + "/todos/" + todo, noBody, "title", Text::Line, "trip_todos.title"},
      {&alice, "POST", "/api/places", {{"name", "Forum"}, {"group_id", group}}, "name", Text::Line, "places.name"},
      {&alice, "POST", "/api/places", {{"name", "Forum"}, {"group_id", group}}, "country", Text::Line, "places.country"},
      {&alice, "POST", "/api/places", {{"name", "Forum"}, {"group_id", group}}, "city", Text::Line, "places.city"},
      {&alice, "POST", "/api/places", {{"name", "Forum"}, {"group_id", group}}, "address", Text::Line, "places.address"},
      {&alice, "POST", "/api/places", {{"name", "Forum"}, {"group_id", group}}, "notes", Text::Note, "places.notes"},
      {&alice, "POST", "/api/places", {{"name", "Forum"}, {"group_id", group}}, "google_maps_url", Text::URL,
       "places.google_maps_url"},
      {&alice, "POST", "/api/places", {{"name", "Forum"}, {"group_id", group}}, "google_place_id", Text::Token,
       "places.google_place_id"},
      {&alice, "POST", "/api/places", {{"name", "Forum"}, {"group_id", group}}, "metadata", Text::Document,
       "places.metadata"},
      {&alice, "POST", "/api/places", {{"name", "Forum"}, {"group_id", group}}, "lat", std::nullopt, "places.lat"},
      {&alice, "POST", "/api/places", {{"name", "Forum"}, {"group_id", group}}, "lng", std::nullopt, "places.lng"},
      {&alice, "PUT", "/api/places/" + place, noBody, "name", Text::Line, "places.name"},
      {&alice, "PUT", "/api/places/" + place, noBody, "notes", Text::Note, "places.notes"},
      {&alice, "PUT", "/api/places/" + place, noBody, "google_maps_url", Text::URL, "places.google_maps_url"},
      {&alice, "PUT", "/api/places/" + place, noBody, "metadata", Text::Document, "places.metadata"},
      {&alice, "PUT", "/api/places/" + place, noBody, "lat", std::nullopt, "places.lat"},
      {&alice, "PUT", "/api/places/" + place, noBody, "lng", std::nullopt, "places.lng"},
      {&alice, "POST", "/api/events", {{"name", "Fair"}}, "name", Text::Line, "events.name"},
      {&alice, "POST", "/api/events", {{"name", "Fair"}}, "description", Text::Note, "events.description"},
      {&alice, "POST", "/api/events", {{"name", "Fair"}}, "venue", Text::Line, "events.venue"},
      {&alice, "POST", "/api/events", {{"name", "Fair"}}, "category", Text::Line, "events.category"},
      {&alice, "POST", "/api/events", {{"name", "Fair"}}, "image_url", Text::URL, "events.image_url"},
      {&alice, "POST", "/api/events", {{"name", "Fair"}}, "source_url", Text::URL, "events.source_url"},
      {&alice, "POST", "/api/events", {{"name", "Fair"}, {"lng", 12.5}}, "lat", std::nullopt, "events.lat"},
      {&alice, "POST", "/api/events", {{"name", "Fair"}, {"lat", 41.9}}, "lng", std::nullopt, "events.lng"},
      {&alice, "PUT", "/api/photos/" + photo.ID + "/location", noBody, "lat", std::nullopt, "photos.lat"},
      {&alice, "PUT", "/api/photos/" + photo.ID + "/location", noBody, "lng", std::nullopt, "photos.lng"},
      {&alice, "POST", "/api/inbox", noBody, "url", Text::URL, "inbox_items.url"},
      {&alice, "POST", "/api/inbox", noBody, "note", Text::Note, "inbox_items.note"},
      {&alice, "POST", "/api/inbox", {{"note", "n"}}, "kind", Text::Line, "inbox_items.kind"},
      {&alice, "PUT", "/api/inbox/" + inbox, noBody, "status", Text::Line, "inbox_items.status"},
      {&alice, "PUT", "/api/inbox/" + inbox, noBody, "result", Text::Document, "inbox_items.result"},
      {&alice, "POST", "/api/albums", {{"title", "A"}, {"group_id", group}}, "title", Text::Line, "albums.title"},
      {&alice, "POST", "/api/albums", {{"title", "A"}, {"group_id", group}}, "description", Text::Note,
       "albums.description"},
      {&alice, "PUT", "/api/albums/" + album, noBody, "description", Text::Note, "albums.description"},
      {&alice, "POST", "/api/groups", noBody, "name", Text::Line, "groups.name"},
      {&alice, "POST", "/api/users", noBody, "email", Text::Line, "users.email"},
      {&alice, "POST", "/api/users", {{"email", "bounds@example.test"}}, "name", Text::Line, "users.name"},
      {&alice, "PUT", "/api/preferences", noBody, "", Text::Document, "users.preferences"},
      {&alice, "PUT", "/api/admin/settings", noBody, "workspace_name", Text::Line, "app_settings.value"},
      {&alice, "PUT", "/api/admin/settings", noBody, "google_places_key", Text::Token, "app_settings.value"},
      {&alice, "PUT", "/api/admin/settings", noBody, "custom_url", Text::URL, "app_settings.value"},
      {&alice, "POST", "/api/pairing/offer", noBody, "name", Text::Line, "pairing_tokens.device_name"},
      {&alice, "POST", "/api/pairing/member-invite", noBody, "name", Text::Line, "users.name"},
      {&alice, "POST", "/api/pairing/member-invite", noBody, "identity_hash", Text::Token, "users.identity_hash"},
      {&alice, "POST", "/api/mcp-devices", noBody, "name", Text::Line, "device_tokens.name"},
      {&alice, "POST", "/api/invites/token", {{"invite_id", "inv-1"}, {"token", "t"}}, "invite_id", Text::Token,
       "invite_tokens.hub_invite_id"},
      {&alice, "POST", "/api/invites/token", {{"invite_id", "inv-1"}, {"token", "t"}}, "token", Text::Token,
       "invite_tokens.token"},
      {&alice, "POST", "/api/invites/token", {{"invite_id", "inv-1"}, {"token", "t"}}, "label", Text::Line,
       "invite_tokens.label"},
      {nullptr, "POST", "/api/pair", {{"code", code}}, "device_name", Text::Line, "device_tokens.name"},
      {&phone, "POST", "/api/push/subscriptions",
       {{"endpoint", "https://push.example.test/1"}, {"keys", {{"p256dh", "k"}, {"auth", "a"}}}}, "endpoint", Text::URL,
       "push_subscriptions.endpoint"},
      {&phone, "POST", "/api/push/subscriptions",
       {{"endpoint", "https://push.example.test/2"}, {"keys", {{"p256dh", "k"}, {"auth", "a"}}}}, "keys.p256dh",
       Text::Token, "push_subscriptions.p256dh"},
      {&phone, "POST", "/api/push/subscriptions",
       {{"endpoint", "https://push.example.test/3"}, {"keys", {{"p256dh", "k"}, {"auth", "a"}}}}, "keys.auth",
       Text::Token, "push_subscriptions.auth"},
  };

  // Each case first sends a value one past the bound, which must be refused and store nothing,
  // then the bound itself, which must be accepted.
  for (const auto& tc : cases) {
    // Tags every failure in this iteration with the method, path and field.
    SCOPED_TRACE(fmt::format("{} {} {}", tc.method, tc.path, tc.field.empty() ? "(body)" : tc.field));
    auto send = [&](const json::value& v) {
      // Each send starts from a fresh copy of the base body, so the refused value never rides
      // along into the accepted request.
      json::value body = tc.body;
      // An empty field replaces the whole body, as for preferences.
      if (tc.field.empty()) {
        body = v;
      } else {
        json::object* at = &body.as_object();
        std::string_view path = tc.field;
        // Descends through every dotted segment but the last; "keys.p256dh" steps into keys and
        // then sets p256dh, so each segment must name an object already in the base body.
        for (auto dot = path.find('.'); dot != std::string_view::npos; dot = path.find('.')) {
          at = &(*at)[path.substr(0, dot)].as_object();
          path.remove_prefix(dot + 1);
        }
        (*at)[path] = v;
      }
      // A case with no caller goes out unauthenticated.
      return tc.who ? Call(*tc.who, tc.method, tc.path, body) : CallAnonymous(tc.method, tc.path, body);
    };
    // The error names only the last segment: "keys.auth" is reported as "auth", and a whole-body
    // case as "preferences".
    std::string name = tc.field.empty() ? "preferences" : tc.field.substr(tc.field.rfind('.') + 1);
    json::value over, at;
    std::string message;
    // Text kinds take their bound from areas::MaxChars; over is one character past it, at is
    // exactly on it.
    if (tc.kind) {
      std::size_t most = areas::MaxChars(*tc.kind);
      over = sized(*tc.kind, most + 1);
      at = sized(*tc.kind, most);
      message = fmt::format("{} is too long (at most {} characters)", name, most);
    } else {
      // Latitude spans ±90 and longitude ±180; over is just outside (90.5 for lat) and at is the
      // lower end, -90, so the inclusive edge is checked.
      int range = name == "lat" ? 90 : 180;
      over = range + 0.5;
      at = -range;
      message = fmt::format("{} must be between -{} and {}", name, range, range);
    }

    // The snapshot is taken per case, since an accepted value from an earlier case may have added
    // or changed rows in the same column.
    auto before = column(tc.stored);
    ApiReply refused = send(over);
    EXPECT_EQ(refused.status, 400);
    // The reply must be exactly this JSON with error before code; the cut keeps a long wrong body
    // short in the failure message.
    EXPECT_EQ(refused.body.substr(0, 300), json::serialize(json::object{{"error", message}, {"code", "HTTP_400"}}));
    EXPECT_TRUE(column(tc.stored) == before) << "a refused value changed " << tc.stored;

    // Any 2xx status counts as accepted.
    ApiReply accepted = send(at);
    EXPECT_TRUE(accepted.status >= 200 && accepted.status < 300) << accepted.status << " " << accepted.body.substr(0, 300);
  }
}

// Runs the whole test once for each engine in kBothEngines.
INSTANTIATE_TEST_SUITE_P(Engines, BoundsApi, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace

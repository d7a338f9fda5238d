/*
 * Handles the photo and video routes of trips. Every handler first turns the :id path parameter
 * into an id, then checks the caller before it touches the database or the media store:
 * RequireTripAccess for trip routes, and visibility plus change rights (changeable) for one photo.
 * Uploads go to UploadPhoto, or to StoreVideo followed by CreatePhoto. Lists build a WHERE
 * fragment with bound arguments for PhotoListAnswer. ServeFile picks an object key by size, asks
 * the store for an optional byte range and streams the object, answering 206 or 416 as the store
 * decides. The free helpers ServedContentType and ParseRange decide which media types and which
 * Range headers the file answers honour.
 */
#include "areas/photos/photo_handler.h"

#include <fmt/format.h>

#include <charconv>

#include "areas/common/fields.h"
#include "areas/photos/store.h"
#include "areas/photos/store_failure.h"
#include "areas/photos/upload.h"
#include "core/text.h"
#include "mediasign/mediasign.h"
#include "middleware/access.h"
#include "middleware/auth.h"
#include "service/photos.h"

namespace areas::photos {
namespace {

// Shared by the lookups and by the zero-rows branches, so a missing photo and one that vanished
// mid-request give the same message.
constexpr std::string_view kNotFound = "photo not found";

// Maps a ?size= value to a pointer-to-member of model::Photo, so one table drives keyForSize.
struct SizeKey {
  std::string_view size;
  std::string model::Photo::*key;
};
// Only these three spellings match, so "thumbnail" or "huge" get the preview.
constexpr SizeKey kSizeKeys[] = {
    {"thumb", &model::Photo::ThumbnailKey},
    {"original", &model::Photo::R2Key},
    {"preview", &model::Photo::PreviewKey},
};

// "thumb", "original", else the preview; an empty key (videos) falls back
// to the stored upload.
const std::string& keyForSize(const model::Photo& p, std::string_view size) {
  // The preview is the default for any size not in the table.
  const std::string* key = &p.PreviewKey;
  for (const auto& s : kSizeKeys) {
    if (s.size == size) key = &(p.*s.key);
  }
  // Example: a video row has an empty ThumbnailKey, so ?size=thumb serves R2Key, the uploaded file
  // itself.
  return key->empty() ? p.R2Key : *key;
}

// Accepts only a string made entirely of decimal digits. "12a" stops early and fails the end
// check; "-3" and "+3" are refused because from_chars on an unsigned type takes no sign; a value
// past uint64_t's range gives result_out_of_range. Each of these returns nullopt, as does empty
// input.
std::optional<uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

// Trims, lowercases, then whitelists. " Image/PNG " becomes "image/png", while "image/svg+xml" and
// "text/html" become "application/octet-stream". Any parameters after the type are kept,
// lowercased.
std::string ServedContentType(std::string_view stored) {
  std::string t(core::TrimSpace(stored));
  for (char& ch : t) ch = core::AsciiLower(ch);
  bool video = t.starts_with("video/");
  // SVG is an image to a browser but runs scripts.
  bool image = t.starts_with("image/") && t.find("svg") == std::string::npos && t.find("xml") == std::string::npos;
  return video || image ? t : "application/octet-stream";
}

// Worked cases: "bytes=0-9" gives {0, 9, 0}; "bytes=10-" gives {10, nullopt, 0}, open to the end;
// "bytes=-500" gives {nullopt, nullopt, 500}, a count taken from the end. "bytes=0-1,4-5",
// "items=0-1", "bytes=9-3" and "bytes=x-5" give nullopt, which the caller answers with the whole
// file.
std::optional<storage::RangeAsk> ParseRange(std::string_view header) {
  header = core::TrimSpace(header);
  if (!header.starts_with("bytes=")) return std::nullopt;
  std::string_view range = core::TrimSpace(header.substr(6));
  size_t dash = range.find('-');
  if (dash == std::string_view::npos || range.find(',') != std::string_view::npos) return std::nullopt;
  auto first = number(core::TrimSpace(range.substr(0, dash)));
  std::string_view lastText = core::TrimSpace(range.substr(dash + 1));
  auto last = number(lastText);
  // A non-empty end that is not a number refuses the header instead of being read as open.
  if (!lastText.empty() && !last) return std::nullopt;
  if (!first) {
    // The start text is non-empty but not a number, as in "x-5"; only a truly empty start makes
    // the suffix form.
    if (dash != 0 && !core::TrimSpace(range.substr(0, dash)).empty()) return std::nullopt;
    if (!last) return std::nullopt;
    // The suffix form needs its count: "bytes=-" alone is refused.
    return storage::RangeAsk{std::nullopt, std::nullopt, *last};
  }
  // Equal ends are allowed, so "bytes=5-5" asks for one byte.
  if (last && *last < *first) return std::nullopt;
  return storage::RangeAsk{first, last, 0};
}

// needEdit=true is what gives viewers 403. The multipart reading, decoding and storing all happen
// in UploadPhoto.
core::Result<void> PhotoHandler::Upload(http::Context& c) const {
  auto tripID = IDParam(c, "id", "trip not found");
  if (!tripID) return std::unexpected(std::move(tripID.error()));
  if (auto r = middleware::RequireTripAccess(c, db_, *tripID, /*needEdit=*/true); !r) return r;
  return UploadPhoto(c, db_, cfg_, store_, photos_, UploadTarget{.tripID = *tripID});
}

// The edit check runs before ReadUploadForm, so a refused caller's form is never parsed.
core::Result<void> PhotoHandler::UploadVideo(http::Context& c) const {
  auto tripID = IDParam(c, "id", "trip not found");
  if (!tripID) return std::unexpected(std::move(tripID.error()));
  if (auto r = middleware::RequireTripAccess(c, db_, *tripID, /*needEdit=*/true); !r) return r;
  auto form = ReadUploadForm(c, db_);
  if (!form) return std::unexpected(std::move(form.error()));
  model::Photo row;
  row.TripID = *tripID;
  // The part's bytes stay where the edge put them (a mapped spool file for
  // anything large); the store reads them from there.
  storage::BytesReader body(form->file.data);
  // The bytes are stored before any row exists. StoreVideo fills the row's keys, and R2Key is used
  // in the answer below. Store errors go through StoreFailure, which can give statuses such as 503
  // or 507.
  if (auto stored = service::StoreVideo(store_, row, body, form->file.filename); !stored) {
    return StoreFailure(c, "video upload failed", std::move(stored.error()));
  }
  // The uploader is recorded only when the request carries a user id.
  if (auto user = middleware::UserID(c); !user.empty()) row.UserID = user;
  row.MediaType = "video";
  row.PlaceID = form->placeID;
  // A failed row insert is a plain 500, unlike the store failures above.
  if (auto created = service::CreatePhoto(db_, store_, row); !created) {
    return core::HttpFail(500, "failed to save video record", std::move(created.error()));
  }
  return c.JSON(201, boost::json::object{
                         {"id", row.ID}, {"r2_key", row.R2Key}, {"url", store_.PublicURL(row.R2Key)}, {"media_type", "video"}});
}

// needEdit=false lets viewers list the trip. The page defaults to 1 and the limit to 20.
core::Result<void> PhotoHandler::ListByTrip(http::Context& c) const {
  auto tripID = IDParam(c, "id", "trip not found");
  if (!tripID) return std::unexpected(std::move(tripID.error()));
  if (auto r = middleware::RequireTripAccess(c, db_, *tripID, /*needEdit=*/false); !r) return r;
  auto answer = PhotoListAnswer(db_, cfg_.MediaURLSecret, "", "p.trip_id = ?", {database::Value(*tripID)},
                                QueryInt(c, "page", 1), QueryInt(c, "limit", 20), /*withAlbum=*/false);
  if (!answer) return core::HttpOr(500, "failed to list photos", std::move(answer.error()));
  return c.JSON(200, *answer);
}

// The caller's scope is the base condition. Each non-empty filter adds one "AND column = ?" with
// its value bound, and the column comes only from the fixed table.
core::Result<void> PhotoHandler::List(http::Context& c) const {
  std::string where = ScopeCondition("p");
  model::Args args = ScopeArgs(middleware::UserID(c));
  struct Filter {
    std::string_view query, column;
  };
  constexpr Filter kFilters[] = {{"place_id", "p.place_id"}, {"country", "pl.country"}, {"city", "pl.city"}};
  for (const auto& f : kFilters) {
    std::string v = c.Query(f.query);
    if (v.empty()) continue;
    // A place_id that is not an id makes the list empty instead of failing the request.
    if (f.query == "place_id" && !IsID(v)) {
      where += " AND 1 = 0";  // no place has such an id (and the column would refuse the text)
      continue;
    }
    where += fmt::format(" AND {} = ?", f.column);
    args.emplace_back(std::move(v));
  }
  auto answer = PhotoListAnswer(db_, cfg_.MediaURLSecret, "LEFT JOIN places pl ON pl.id = p.place_id", where, args,
                                QueryInt(c, "page", 1), QueryInt(c, "limit", 20));
  if (!answer) return core::HttpOr(500, "failed to list photos", std::move(answer.error()));
  return c.JSON(200, *answer);
}

// With a valid signature over this request path, the photo is found without a user. Otherwise it
// is found only among what the caller may see. A token made for one photo's path fails on
// another's.
core::Result<void> PhotoHandler::ServeFile(http::Context& c) const {
  auto id = IDParam(c, "id", kNotFound);
  if (!id) return std::unexpected(std::move(id.error()));
  std::string size = c.Query("size");
  // An absent size behaves as "preview", the same as the fallback inside keyForSize.
  if (size.empty()) size = "preview";
  std::string st = c.Query("st");
  bool signedLink = !st.empty() && mediasign::Verify(cfg_.MediaURLSecret, c.Path(), st);
  auto photo = signedLink ? FindPhoto(db_, *id) : FindVisiblePhoto(db_, *id, middleware::UserID(c));
  if (!photo) return core::HttpOr(500, "failed to load photo", std::move(photo.error()));
  if (!*photo) return core::HttpFail(404, std::string(kNotFound));

  const std::string& key = keyForSize(**photo, size);
  auto range = ParseRange(c.Header("Range"));
  auto object = store_.Get(key, range);
  if (!object && object.error().Is(storage::kRangeNotSatisfiable)) {
    c.SetHeader("Accept-Ranges", "bytes");
    if (auto total = storage::RangeRefusedTotal(object.error())) c.SetHeader("Content-Range", fmt::format("bytes */{}", *total));
    return core::HttpFail(416, "range not satisfiable");
  }
  // Other store errors, such as an absent object or an unreachable store, are mapped by
  // StoreFailure and not given a fixed status here.
  if (!object) return StoreFailure(c, "failed to read file", core::Error::Wrap("get " + key, std::move(object.error())));
  // The lambda below owns this shared_ptr, so the object outlives this function while the response
  // streams.
  std::shared_ptr<storage::Object> body = std::move(*object);
  c.SetHeader("Content-Type", ServedContentType(body->ContentType()));
  c.SetHeader("X-Content-Type-Options", "nosniff");
  c.SetHeader("Cache-Control", "private, max-age=86400");
  c.SetHeader("Accept-Ranges", "bytes");
  // The length of what is sent, which is the slice length for a range.
  c.SetHeader("Content-Length", std::to_string(body->Length()));
  int status = 200;
  if (range) {
    status = 206;
    // Example: "bytes=10-" on an n-byte file gives First()=10 and Length()=n-10, so the header
    // reads "bytes 10-(n-1)/n".
    c.SetHeader("Content-Range",
                fmt::format("bytes {}-{}/{}", body->First(), body->First() + body->Length() - 1, body->Total()));
  }
  // Next is called again for each chunk of the body.
  return c.Stream(status, [body] { return body->Next(); });
}

// Visibility is checked before rights, so an outsider gets 404 and never learns that the photo
// exists. A viewer gets 403 unless CanChangePhoto allows them, as it does for the uploader.
core::Result<model::Photo> PhotoHandler::changeable(http::Context& c) const {
  auto id = IDParam(c, "id", kNotFound);
  if (!id) return std::unexpected(std::move(id.error()));
  std::string user = middleware::UserID(c);
  auto photo = FindVisiblePhoto(db_, *id, user);
  if (!photo) return core::HttpOr(500, "failed to load photo", std::move(photo.error()));
  if (!*photo) return core::HttpFail(404, std::string(kNotFound));
  if (!CanChangePhoto(db_, **photo, user)) return core::HttpFail(403, "you cannot change this photo");
  return std::move(**photo);
}

// The body is validated before the photo lookup, so a malformed body is 400 whoever sends it.
core::Result<void> PhotoHandler::Update(http::Context& c) const {
  auto body = c.JSONBody();
  if (!body) return std::unexpected(std::move(body.error()));
  BodyFields f(*body);
  auto placeID = f.String("place_id");
  if (!f.Valid()) return core::HttpFail(400, "invalid request body");
  auto photo = changeable(c);
  if (!photo) return std::unexpected(std::move(photo.error()));
  // An absent or empty place_id leaves this nullopt, which clears the photo's place, so "{}"
  // unsets it.
  std::optional<std::string> place;
  if (placeID && !placeID->empty()) {
    // A place the caller cannot use gives 404, the same as a place that does not exist.
    if (!PlaceUsable(db_, *placeID, middleware::UserID(c))) return core::HttpFail(404, "place not found");
    place = *placeID;
  }
  auto n = service::SetPhotoPlace(db_, photo->ID, place);
  if (!n) return core::HttpOr(500, "failed to update photo", std::move(n.error()));
  // Zero rows means the photo went away between changeable and the update.
  if (*n == 0) return core::HttpFail(404, std::string(kNotFound));
  return c.JSON(200, boost::json::object{{"message", "photo updated"}});
}

core::Result<void> PhotoHandler::SetLocation(http::Context& c) const {
  auto body = c.JSONBody();
  if (!body) return std::unexpected(std::move(body.error()));
  BodyFields f(*body);
  // The zeros are only fillers. Check answers for anything the two field reads found wrong before
  // any lookup happens.
  double lng = f.Longitude("lng").value_or(0), lat = f.Latitude("lat").value_or(0);
  if (auto r = f.Check(); !r) return r;
  auto photo = changeable(c);
  if (!photo) return std::unexpected(std::move(photo.error()));
  auto n = service::SetPhotoLocation(db_, photo->ID, lat, lng);
  if (!n) return core::HttpOr(500, "failed to update photo", std::move(n.error()));
  if (*n == 0) return core::HttpFail(404, std::string(kNotFound));
  return c.JSON(200, boost::json::object{{"message", "location updated"}});
}

// A second DELETE of the same id ends in changeable's 404.
core::Result<void> PhotoHandler::Delete(http::Context& c) const {
  auto photo = changeable(c);
  if (!photo) return std::unexpected(std::move(photo.error()));
  service::DeletePhoto(db_, store_, *photo);
  return c.NoContent(204);
}

}  // namespace areas::photos

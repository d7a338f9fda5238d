#include "service/photos.h"

#include <fmt/format.h>

#include <map>

#include "mediasign/mediasign.h"

namespace service {

std::string SignedPhotoURL(const std::string& secret, std::string_view photoID, std::string_view size) {
  return mediasign::AppendSigned(secret, fmt::format("/api/photos/{}/file?size={}", photoID, size), kPhotoLinkLifetime);
}

core::Result<void> FillTripCovers(const database::Handle& db, const std::string& secret, std::vector<model::Trip>& trips) {
  database::List ids;
  std::map<std::string, model::Trip*> bare;
  for (auto& t : trips) {
    if (!t.CoverPhotoURL.empty()) continue;
    ids.items.emplace_back(t.ID);
    bare[t.ID] = &t;
  }
  if (ids.items.empty()) return {};
  auto rows = db.Query(
      "SELECT trip_id, id AS photo_id FROM photos WHERE trip_id IN ? AND thumbnail_key != '' ORDER BY created_at", ids);
  if (!rows) return core::Fail(rows.error());
  for (const auto& row : *rows) {
    std::string tripID, photoID;
    if (auto r = row.Scan(tripID, photoID); !r) return r;
    auto it = bare.find(tripID);
    if (it == bare.end()) continue;
    it->second->CoverPhotoURL = SignedPhotoURL(secret, photoID, "thumb");
    bare.erase(it);  // the earliest photo wins
  }
  return {};
}

core::Result<void> ReleaseTripPhotos(const database::Handle& tx, const std::string& tripID, const std::string& userID) {
  // Photos without an uploader stay owned by someone once the trip lets go of them.
  if (!userID.empty()) {
    if (auto n = tx.Exec("UPDATE photos SET user_id = ? WHERE trip_id = ? AND user_id IS NULL", userID, tripID); !n) {
      return core::Fail(n.error());
    }
  }
  if (auto n = tx.Exec("UPDATE photos SET trip_id = NULL WHERE trip_id = ?", tripID); !n) return core::Fail(n.error());
  return {};
}

}  // namespace service

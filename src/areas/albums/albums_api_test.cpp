/*
 * API tests for albums, run once against each database engine. SetUp makes three users, with alice
 * and bob sharing one group and eve alone in another. Albums and trips are created through the
 * API. Photo rows are inserted straight into the database with a chosen age and optional
 * thumbnail. Each test checks status codes and error text for both the allowed and the refused
 * calls.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/model.h"
#include "support/api_test.h"

namespace {

using testsupport::Caller;

std::string str(const boost::json::value& v) { return v.is_string() ? std::string(v.as_string()) : ""; }

class AlbumsApi : public testsupport::ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    // A skipped or already failing run stops before any user or group is created.
    if (IsSkipped() || HasFatalFailure()) return;
    alice = MakeUser("sharer");
    bob = MakeUser();
    eve = MakeUser();
    group = MakeGroup(alice, {bob});
    otherGroup = MakeGroup(eve);
  }

  std::string album(const Caller& who, const std::string& groupID, const std::string& title = "Summer") {
    auto r = Call(who, "POST", "/api/albums", {{"title", title}, {"group_id", groupID}});
    EXPECT_EQ(r.status, 201) << r.body;
    return str(r.json.at("id"));
  }

  std::string trip(const Caller& who, const std::string& groupID) {
    auto r = Call(who, "POST", "/api/trips",
                  {{"title", "Trip"}, {"start_date", "2025-05-01"}, {"end_date", "2025-05-02"}, {"group_id", groupID}});
    EXPECT_EQ(r.status, 201) << r.body;
    return str(r.json.at("id"));
  }

  // A photo row; `thumb` false makes it look like a video.
  std::string photo(std::optional<std::string> tripID, std::optional<std::string> albumID, bool thumb = true,
                    std::optional<std::string> userID = std::nullopt, int ageSeconds = 0) {
    model::Photo p{.TripID = tripID, .UserID = userID, .AlbumID = albumID, .R2Key = "k-original.jpg"};
    if (thumb) p.ThumbnailKey = "k-thumb.jpg";
    // Creation times count back from one fixed moment in microseconds. ageSeconds 300 gives
    // 1'699'999'700 seconds, so a larger age means an older photo.
    p.CreatedAt = core::Time::FromUnixMicros((1'700'000'000 - ageSeconds) * int64_t(1'000'000));
    EXPECT_TRUE(model::Create(db_, p));
    return p.ID;
  }

  std::string albumOf(const std::string& photoID) {
    auto p = model::FindByID<model::Photo>(db_, photoID);
    // Answers "" both for a missing photo and for a photo in no album.
    return p && p->AlbumID ? *p->AlbumID : "";
  }

  Caller alice, bob, eve;
  std::string group, otherGroup;
};

// Photos are aged 300, 200 and 100 seconds, and the oldest is a video. The default cover is
// therefore the 200-second photo, the oldest that has a thumbnail.
TEST_P(AlbumsApi, CoversComeOnlyFromTheAlbumsOwnPhotos) {
  std::string a = album(alice, group);
  std::string video = photo(std::nullopt, a, /*thumb=*/false, std::nullopt, 300);
  std::string oldest = photo(std::nullopt, a, true, std::nullopt, 200);
  photo(std::nullopt, a, true, std::nullopt, 100);

  auto list = Call(bob, "GET", "/api/albums");
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.json.at("total"), 1);
  const auto& row = list.json.at("data").at(0).as_object();
  EXPECT_EQ(row.at("photo_count"), 3);
  // Bob, a member but not the creator, sees the cover as a signed thumb link to that photo.
  EXPECT_TRUE(str(row.at("cover_url")).starts_with("/api/photos/" + oldest + "/file?size=thumb&st="));

  // A video as the chosen cover has no thumbnail: no cover at all.
  EXPECT_EQ(Call(alice, "PUT", "/api/albums/" + a + "/cover", {{"photo_id", video}}).status, 200);
  list = Call(bob, "GET", "/api/albums");
  EXPECT_FALSE(list.json.at("data").at(0).as_object().contains("cover_url"));
  auto got = Call(bob, "GET", "/api/albums/" + a);
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(str(got.json.at("cover_url")), "");
  // cover_photo_id still names the video, even though cover_url is empty.
  EXPECT_EQ(str(got.json.at("cover_photo_id")), video);
  std::vector<std::string> keys;
  for (const auto& kv : got.json.as_object()) keys.emplace_back(kv.key());
  // The Get reply's keys are compared in order, not just as a set.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "description", "cover_photo_id", "cover_url", "photo_count",
                                            "trips", "created_at", "updated_at"}));

  // Another group's photo cannot become this album's cover.
  std::string foreign = photo(trip(eve, otherGroup), std::nullopt);
  auto refused = Call(alice, "PUT", "/api/albums/" + a + "/cover", {{"photo_id", foreign}});
  EXPECT_EQ(refused.status, 404);
  EXPECT_EQ(str(refused.json.at("error")), "photo not found in this album");
}

TEST_P(AlbumsApi, AddsOnlyPhotosOfTheCallersGroups) {
  std::string a = album(alice, group, "A"), b = album(alice, group, "B");
  std::string ours = photo(trip(alice, group), std::nullopt);
  std::string theirs = photo(trip(eve, otherGroup), std::nullopt);
  std::string loose = photo(std::nullopt, std::nullopt, true, alice.id);
  std::string inA = photo(std::nullopt, a);

  // A fresh album id still gives 400 rather than 404, because the body is rejected before the
  // album lookup.
  auto empty = Call(alice, "POST", "/api/albums/" + model::NewID() + "/photos", {{"photo_ids", boost::json::array{}}});
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(str(empty.json.at("error")), "photo_ids is required");

  // None of these is added: theirs is in eve's group, loose belongs to no trip or album, and
  // "not-an-id" is dropped.
  auto none = Call(alice, "POST", "/api/albums/" + b + "/photos", {{"photo_ids", boost::json::array{theirs, loose, "not-an-id"}}});
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.json.at("updated"), 0);
  // Bob, as a member, may add to alice's album. inA counts as updated even though it was already
  // in album A.
  auto some = Call(bob, "POST", "/api/albums/" + b + "/photos", {{"photo_ids", boost::json::array{ours, inA}}});
  EXPECT_EQ(some.json.at("updated"), 2);
  EXPECT_EQ(albumOf(ours), b);
  EXPECT_EQ(albumOf(inA), b);  // moved out of A
  EXPECT_EQ(albumOf(theirs), "");

  auto removed = Call(bob, "DELETE", "/api/albums/" + b + "/photos/" + ours);
  EXPECT_EQ(removed.status, 200);
  // The second removal finds nothing in the album, so it answers 404.
  EXPECT_EQ(Call(bob, "DELETE", "/api/albums/" + b + "/photos/" + ours).status, 404);

  auto photos = Call(bob, "GET", "/api/albums/" + b + "/photos");
  ASSERT_EQ(photos.status, 200);
  EXPECT_EQ(photos.json.at("total"), 1);
  EXPECT_EQ(photos.json.at("limit"), 50);
  EXPECT_TRUE(str(photos.json.at("data").at(0).at("preview_url")).starts_with("/api/photos/" + inA + "/file?size=preview&st="));
}

// Deleting the album keeps both photos. The photo that had only the album loses it and gets bob,
// the deleter, as owner, and the trip link is removed.
TEST_P(AlbumsApi, DeletingKeepsPhotosAndGivesLoosePhotosAnOwner) {
  std::string a = album(alice, group);
  std::string t = trip(alice, group);
  std::string withTrip = photo(t, a);
  std::string orphan = photo(std::nullopt, a);
  ASSERT_EQ(Call(alice, "POST", "/api/albums/" + a + "/trips", {{"trip_id", t}}).status, 201);

  EXPECT_EQ(Call(bob, "DELETE", "/api/albums/" + a).status, 204);
  EXPECT_EQ(Call(bob, "GET", "/api/albums/" + a).status, 404);
  auto kept = model::FindByID<model::Photo>(db_, orphan);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->AlbumID);
  EXPECT_EQ(kept->UserID, bob.id);
  EXPECT_TRUE(model::FindByID<model::Photo>(db_, withTrip));
  EXPECT_EQ(model::Count<model::TripAlbum>(db_).value_or(-1), 0);
  // Only the deleting user sees the orphan now.
  auto bobs = Call(bob, "GET", "/api/photos");
  // Bob sees the trip photo and the orphan; alice sees only the trip photo.
  EXPECT_EQ(bobs.json.at("total"), 2);
  auto alices = Call(alice, "GET", "/api/photos");
  EXPECT_EQ(alices.json.at("total"), 1);
}

TEST_P(AlbumsApi, LinksTripsOfTheSameGroupOnce) {
  std::string a = album(alice, group);
  std::string t = trip(alice, group);
  std::string foreign = trip(eve, otherGroup);
  struct Case {
    std::string tripID;
    int status;
    std::string error;
  };
  // Cases run in order, so the second repeats the first link and hits 409.
  const Case cases[] = {
      {t, 201, ""},
      {t, 409, "trip already linked"},
      {foreign, 403, "trip and album must belong to the same group to link"},
      {model::NewID(), 404, "trip not found"},
  };
  for (const auto& c : cases) {
    auto r = Call(bob, "POST", "/api/albums/" + a + "/trips", {{"trip_id", c.tripID}});
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.error.empty()) {
      EXPECT_EQ(str(r.json.at("error")), c.error);
    }
  }
  auto got = Call(bob, "GET", "/api/albums/" + a);
  EXPECT_EQ(got.json.at("trips").as_array().size(), 1u);
  ASSERT_EQ(Call(alice, "DELETE", "/api/trips/" + t).status, 204);
  got = Call(bob, "GET", "/api/albums/" + a);
  EXPECT_EQ(got.json.at("trips").as_array().size(), 0u);  // a deleted trip is not listed
  // Unlinking after the trip was deleted still answers 204, so the link row outlived the trip even
  // though Get no longer lists it.
  EXPECT_EQ(Call(bob, "DELETE", "/api/albums/" + a + "/trips/" + t).status, 204);
  auto again = Call(bob, "DELETE", "/api/albums/" + a + "/trips/" + t);
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(str(again.json.at("error")), "link not found");
}

TEST_P(AlbumsApi, OutsidersFindNothingAndCreateChecksItsFields) {
  std::string a = album(alice, group);
  // Every one of these routes goes through inScope, so eve gets the same 404 and text on each.
  const std::pair<const char*, const char*> routes[] = {
      {"GET", ""}, {"PUT", ""}, {"DELETE", ""}, {"PUT", "/cover"}, {"GET", "/photos"}, {"POST", "/trips"},
  };
  for (const auto& [method, tail] : routes) {
    // GET and DELETE send no body; the other methods send an empty object.
    auto r = Call(eve, method, "/api/albums/" + a + tail, method[0] == 'G' || method[0] == 'D' ? nullptr : boost::json::value(boost::json::object{}));
    EXPECT_EQ(r.status, 404) << method << tail;
    EXPECT_EQ(str(r.json.at("error")), "album not found");
  }
  // The list is filtered to eve's groups, so she sees no albums at all.
  EXPECT_EQ(Call(eve, "GET", "/api/albums").json.at("total"), 0);

  struct Case {
    boost::json::value body;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {boost::json::object{{"group_id", group}}, 400, "title is required"},
      {boost::json::object{{"title", "x"}}, 400, "group_id is required"},
      {boost::json::object{{"title", "x"}, {"group_id", otherGroup}}, 404, "group not found"},
      {boost::json::object{{"title", 5}, {"group_id", group}}, 400, "invalid request body"},
  };
  for (const auto& c : cases) {
    auto r = Call(alice, "POST", "/api/albums", c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(str(r.json.at("error")), c.error);
  }
  // Update accepts an empty title, unlike Create.
  auto renamed = Call(bob, "PUT", "/api/albums/" + a, {{"title", ""}, {"description", "beach"}});
  ASSERT_EQ(renamed.status, 200);
  EXPECT_EQ(str(renamed.json.at("title")), "");
  EXPECT_EQ(str(renamed.json.at("description")), "beach");
}

// Each test runs once per engine in kBothEngines, named by EngineName.
INSTANTIATE_TEST_SUITE_P(Engines, AlbumsApi, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace

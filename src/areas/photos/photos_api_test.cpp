/*
 * Runs the photo and video endpoints end to end over HTTP, each fixture once per database engine.
 * PhotosApi builds a trip with an editor, a viewer and an outsider (makeTrip), sends multipart
 * uploads and JSON through send, and reads objects back through storedKeys or a reader passed to
 * roundTrip. Subclasses swap the media store by overriding MakeStorage: a local directory, an
 * S3-compatible test server, a closed port, a bucket that hangs, or a 1 MiB file system. Where the
 * files live elsewhere they also override storedKeys. Shared scenarios are methods, so the same
 * checks run against each store, and every test calls makeTrip first because the helpers read the
 * trip, group and callers it sets.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "logging/logger.h"
#include "media/image_fixtures.h"
#include "model/model.h"
#include "storage/local_storage.h"
#include "storage/r2_storage.h"
#include "support/api_test.h"
#include "support/s3_server.h"
#include "support/silent_peer.h"
#include "support/small_disk.h"

namespace {

namespace fx = media::fixtures;
using testsupport::Caller;

// A null or non-string value becomes "", so comparisons need no type checks.
std::string str(const boost::json::value& v) { return v.is_string() ? std::string(v.as_string()) : ""; }

// raw keeps the status, headers and body. json stays null when the body is empty or is not JSON,
// such as file bytes.
struct Reply {
  int status = 0;
  boost::json::value json;
  testsupport::HttpReply raw;
};

class PhotosApi : public testsupport::ApiTest {
 protected:
  // A multipart upload of `bytes` as the part "file", with optional place.
  Reply upload(const Caller& who, const std::string& path, const std::string& bytes,
               const std::string& filename = "photo.jpg", const std::string& placeID = "") {
    // A fixed boundary; the part bytes go in verbatim, so they must not contain it.
    const std::string b = "wkBoundary7d1";
    std::string body;
    // The place_id part is sent only when given, so an empty placeID means no such field at all.
    if (!placeID.empty()) {
      body += "--" + b + "\r\nContent-Disposition: form-data; name=\"place_id\"\r\n\r\n" + placeID + "\r\n";
    }
    // The filename is sent verbatim, which is what lets the video test send "../../x.html".
    body += "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--" + b + "--\r\n";
    return send(who.token, "POST", path, body, {{"Content-Type", "multipart/form-data; boundary=" + b}});
  }

  Reply send(const std::string& token, const std::string& method, const std::string& target,
             const std::string& body = "", std::vector<std::pair<std::string, std::string>> headers = {}) {
    // An empty token sends no Authorization header; the signed-link and unauthenticated cases rely
    // on this.
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    Reply r;
    r.raw = testsupport::Request(Port(), method, target, headers, body);
    r.status = r.raw.status;
    boost::system::error_code ec;
    // The error code absorbs parse failures, leaving json null.
    if (!r.raw.body.empty()) r.json = boost::json::parse(r.raw.body, ec);
    return r;
  }

  // A trip of a new group: alice owns the group (an editor), viewer has an
  // explicit viewer row, outsider has nothing to do with it.
  void makeTrip() {
    alice = MakeUser("sharer");
    viewer = MakeUser();
    outsider = MakeUser();
    group = MakeGroup(alice);
    auto r = Call(alice, "POST", "/api/trips",
                  {{"title", "Rome"}, {"start_date", "2025-05-01"}, {"end_date", "2025-05-03"}, {"group_id", group}});
    ASSERT_EQ(r.status, 201) << r.body;
    trip = str(r.json.at("id"));
    // The viewer row is written straight to the database, not through the API.
    model::TripMember m{.TripID = trip, .UserID = viewer.id, .Role = "viewer"};
    ASSERT_TRUE(model::Create(db_, m));
  }

  // The place belongs to groupID, so a place in another group is one that a caller of this trip
  // cannot use.
  std::string placeAt(const std::string& groupID, double lat, double lng) {
    model::Place p;
    p.GroupID = groupID;
    p.Name = "Spot";
    p.Lat = lat;
    p.Lng = lng;
    p.Category = "attraction";
    EXPECT_TRUE(model::Create(db_, p));
    return p.ID;
  }

  void addStop(const std::string& placeID) {
    // Assumes trip creation made exactly the shortlist container this query finds.
    auto row = db_.QueryOne("SELECT id FROM trip_containers WHERE trip_id = ? AND kind = 'shortlist'", trip);
    ASSERT_TRUE(row);
    model::TripStop st{.TripID = trip, .ContainerID = row->Get<std::string>(0).value_or(""), .PlaceID = placeID};
    ASSERT_TRUE(model::Create(db_, st));
  }

  // Finds the photo in the trip listing and returns its "<size>_url" field, e.g. "original" reads
  // "original_url". It returns "" and records a failure when the photo is absent.
  std::string photoURL(const std::string& id, const std::string& size) {
    auto r = send(alice.token, "GET", "/api/trips/" + trip + "/photos");
    EXPECT_EQ(r.status, 200);
    for (const auto& p : r.json.at("data").as_array()) {
      if (str(p.at("id")) == id) return str(p.at(size + "_url"));
    }
    ADD_FAILURE() << "photo " << id << " not listed";
    return "";
  }


  // Upload, list, serve (whole and in ranges); `stored` reads an object back
  // from the store's own files.
  void roundTrip(const std::function<std::optional<std::string>(const std::string&)>& stored) {
    makeTrip();
    // A 60×40 PNG; n below is its byte length.
    std::string png = fx::Png(60, 40);
    auto up = upload(alice, "/api/trips/" + trip + "/photos", png, "pic.png");
    ASSERT_EQ(up.status, 201) << up.raw.body;
    const auto& o = up.json.as_object();
    EXPECT_TRUE(o.at("lat").is_null());
    EXPECT_TRUE(o.at("lng").is_null());
    EXPECT_TRUE(o.at("taken_at").is_null());
    EXPECT_EQ(str(o.at("media_type")), "photo");
    std::string id = str(o.at("id"));
    std::string key = str(o.at("r2_key"));
    // The key is built by the server, not from the filename: it ends in -original.jpg even though
    // pic.png was sent.
    EXPECT_TRUE(key.starts_with("photos/" + trip + "/") && key.ends_with("-original.jpg")) << key;
    EXPECT_EQ(stored(key), png);  // read back by the store's own files, not by us

    // The signed link needs no credentials; the original is the PNG as sen
    std::string original = photoURL(id, "original");
    // No token; the signature in the URL is the only credential.
    auto got = send("", "GET", original);
    ASSERT_EQ(got.status, 200) << got.raw.body;
    EXPECT_EQ(got.raw.body, png);
    // The header is the store's recorded type after ServedContentType, here image/jpeg.
    EXPECT_EQ(got.raw.Header("Content-Type"), "image/jpeg");
    EXPECT_EQ(got.raw.Header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(got.raw.Header("Cache-Control"), "private, max-age=86400");
    EXPECT_EQ(got.raw.Header("Content-Length"), std::to_string(png.size()));

    // The listing's field is "thumbnail_url"; the thumbnail is expected as 300×300 whatever the
    // source size.
    auto thumb = send("", "GET", photoURL(id, "thumbnail"));
    ASSERT_EQ(thumb.status, 200);
    auto decoded = fx::Decode(thumb.raw.body);
    EXPECT_EQ(decoded.width, 300);
    EXPECT_EQ(decoded.height, 300);

    // Ranges: a slice with 206, a tail, one past the end refused.
    struct Case {
      std::string range;
      int status;
      std::string body, contentRange;
    };
    size_t n = png.size();
    const Case cases[] = {
        {"bytes=0-9", 206, png.substr(0, 10), fmt::format("bytes 0-9/{}", n)},
        {"bytes=10-", 206, png.substr(10), fmt::format("bytes 10-{}/{}", n - 1, n)},
        {fmt::format("bytes={}-", n), 416, "", fmt::format("bytes */{}", n)},
        {"bytes=0-1,4-5", 200, png, ""},  // several ranges: the whole file
        {"items=0-1", 200, png, ""},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.range);
      auto r = send("", "GET", original, "", {{"Range", c.range}});
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.raw.Header("Content-Range"), c.contentRange);
      // A 416 body is an error document, so body and length are not compared.
      if (c.status == 416) continue;
      EXPECT_EQ(r.raw.body, c.body);
      EXPECT_EQ(r.raw.Header("Content-Length"), std::to_string(c.body.size()));
    }
  }

  // Every key the media store holds, read from its own files.
  virtual std::vector<std::string> storedKeys() {
    // Paths relative to dir()/media, with forward slashes; empty when the directory was never
    // created.
    std::vector<std::string> keys;
    std::filesystem::path root = dir() / "media";
    if (!std::filesystem::exists(root)) return keys;
    for (const auto& f : std::filesystem::recursive_directory_iterator(root)) {
      if (f.is_regular_file()) keys.push_back(std::filesystem::relative(f.path(), root).generic_string());
    }
    return keys;
  }

  // An upload whose row cannot be written (the photos table is away under
  // another name) answers 500 and leaves nothing in the store: photos of a
  // trip and of an album, and videos.
  void failedRowsLeaveNothingStored() {
    makeTrip();
    auto album = Call(alice, "POST", "/api/albums", {{"title", "Summer"}, {"group_id", group}});
    ASSERT_EQ(album.status, 201) << album.body;
    std::string albumID = str(album.json.at("id"));
    // The rename makes every photo row insert fail while the store keeps working.
    ASSERT_TRUE(db_.Exec("ALTER TABLE photos RENAME TO photos_away"));
    struct Case {
      const char* name;
      std::string path, bytes, filename, error;
    };
    const Case cases[] = {
        {"trip photo", "/api/trips/" + trip + "/photos", fx::Png(40, 30), "pic.png", "failed to save photo"},
        {"album photo", "/api/albums/" + albumID + "/upload", fx::Png(40, 30), "pic.png", "failed to save photo"},
        {"video", "/api/trips/" + trip + "/videos", std::string(64 * 1024, 'v'), "clip.mp4",
         "failed to save video record"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto r = upload(alice, c.path, c.bytes, c.filename);
      EXPECT_EQ(r.status, 500) << r.raw.body;
      EXPECT_EQ(str(r.json.at("error")), c.error);
      // Checked after each case, so each failed upload's files were gone before the next one
      // started.
      EXPECT_EQ(storedKeys(), std::vector<std::string>{});
    }
    ASSERT_TRUE(db_.Exec("ALTER TABLE photos_away RENAME TO photos"));
    // After the rename back, no row from the failed attempts exists.
    EXPECT_EQ(model::Count<model::Photo>(db_).value_or(-1), 0);
    // The same uploads store their files once the row can be written.
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(upload(alice, c.path, c.bytes, c.filename).status, 201);
    }
    // Each photo upload leaves three objects and the video leaves one, so 3 + 3 + 1.
    EXPECT_EQ(storedKeys().size(), 3u + 3u + 1u);
  }

  // A photo row whose files the store was never given.
  std::string plantedPhoto() {
    // The keys name objects the store never received, so any read of this photo must reach the
    // store and fail there.
    model::Photo p{.TripID = trip, .UserID = alice.id, .R2Key = "photos/" + trip + "/gone-original.jpg",
                   .ThumbnailKey = "photos/" + trip + "/gone-thumb.jpg", .PreviewKey = "photos/" + trip + "/gone-preview.jpg"};
    EXPECT_TRUE(model::Create(db_, p));
    return p.ID;
  }

  // A bucket at `port` with short limits, so a test sees them pass.
  static std::unique_ptr<storage::Storage> bucketAt(uint16_t port) {
    // One-second limits keep every store-down read well inside the 3-second bound checked below.
    return std::make_unique<storage::R2Storage>(storage::R2Settings{
        .endpoint = "http://127.0.0.1:" + std::to_string(port),
        .accessKey = testsupport::S3Server::kAccessKey,
        .secretKey = testsupport::S3Server::kSecretKey,
        .bucket = testsupport::S3Server::kBucket,
        .connectTimeout = std::chrono::seconds(1),
        .stallTimeout = std::chrono::seconds(1),
        .uploadStallTimeout = std::chrono::seconds(1)});
  }

  // While the store is down, reads (and uploads, when `withUploads`) answer 503
  // with Retry-After, never the 404 of a deleted photo, within the store's
  // limits, and nothing is written. (An upload to a store that hangs waits
  // out the longer upload limit; its answer is the same.)
  void downStoreAnswers503(bool withUploads) {
    makeTrip();
    std::string id = plantedPhoto();
    for (const char* size : {"thumb", "preview", "original"}) {
      SCOPED_TRACE(size);
      // Each size is timed separately, and each must give up within the bound.
      auto start = std::chrono::steady_clock::now();
      auto r = send(alice.token, "GET", "/api/photos/" + id + "/file?size=" + size);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
      EXPECT_EQ(r.status, 503) << r.raw.body;
      EXPECT_EQ(str(r.json.at("error")), "media store unavailable");
      EXPECT_EQ(r.raw.Header("Retry-After"), "5");
    }
    if (!withUploads) return;
    struct Case {
      std::string path, bytes, filename;
    };
    const Case uploads[] = {{"/api/trips/" + trip + "/photos", fx::Png(40, 30), "pic.png"},
                            {"/api/trips/" + trip + "/videos", std::string(64 * 1024, 'v'), "clip.mp4"}};
    for (const auto& u : uploads) {
      SCOPED_TRACE(u.path);
      auto r = upload(alice, u.path, u.bytes, u.filename);
      EXPECT_EQ(r.status, 503) << r.raw.body;
      EXPECT_EQ(str(r.json.at("error")), "media store unavailable");
      EXPECT_EQ(r.raw.Header("Retry-After"), "5");
    }
    // Only the planted row exists, so no refused upload wrote a row.
    EXPECT_EQ(model::Count<model::Photo>(db_).value_or(-1), 1);
  }

  Caller alice, viewer, outsider;
  std::string group, trip;
};

class PhotosApiOnRefusingBucket : public PhotosApi {
 protected:
  // A closed port, so every connection is refused at once.
  std::unique_ptr<storage::Storage> MakeStorage() override { return bucketAt(testsupport::SilentPeer::ClosedPort()); }
};

class PhotosApiOnSilentBucket : public PhotosApi {
 protected:
  // The bucket that hangs, as the tests using this fixture name it.
  std::unique_ptr<storage::Storage> MakeStorage() override { return bucketAt(silent_.Port()); }
  testsupport::SilentPeer silent_;
};

// The local store on a real 1 MiB file system that the test fills.
class PhotosApiOnFullDisk : public PhotosApi {
 protected:
  void SetUp() override {
    PhotosApi::SetUp();
    // A host that cannot make the small file system skips these tests instead of failing them.
    if (!disk_.Ok()) GTEST_SKIP() << disk_.Why();
  }
  std::unique_ptr<storage::Storage> MakeStorage() override {
    // Without a usable small disk, the base store is used and SetUp skips the test.
    if (!disk_.Ok()) return PhotosApi::MakeStorage();
    auto local = storage::LocalStorage::New(disk_.Path().string());
    EXPECT_TRUE(local) << local.error().Text();
    return local ? std::make_unique<storage::LocalStorage>(std::move(*local)) : nullptr;
  }
  std::vector<std::string> storedKeys() override {
    std::vector<std::string> keys;
    std::filesystem::path root = disk_.Path() / "media";
    for (const auto& f : std::filesystem::recursive_directory_iterator(root)) {
      if (f.is_regular_file()) keys.push_back(std::filesystem::relative(f.path(), root).generic_string());
    }
    return keys;
  }
  // 1 << 20 = 1,048,576 bytes.
  testsupport::SmallDisk disk_{1 << 20};
};

// The same round trip on the local disk and on an S3-compatible bucket.
class PhotosApiOnBucket : public PhotosApi {
 protected:
  std::unique_ptr<storage::Storage> MakeStorage() override {
    // The S3 server keeps its files under dir(). A server that did not start yields no store.
    s3_.emplace(dir());
    if (!s3_->Ok()) return nullptr;
    return std::make_unique<storage::R2Storage>(storage::R2Settings{.endpoint = s3_->Endpoint(),
                                                                    .accessKey = testsupport::S3Server::kAccessKey,
                                                                    .secretKey = testsupport::S3Server::kSecretKey,
                                                                    .bucket = testsupport::S3Server::kBucket});
  }
  // The keys of the objects the bucket server keeps as files.
  std::vector<std::string> storedKeys() override {
    std::vector<std::string> keys;
    // The server keeps each object as a file whose name is the key plus this suffix, e.g.
    // "photos/t/a-original.jpg._S3rver_object" gives the key "photos/t/a-original.jpg". Other
    // files it writes are ignored.
    const std::string suffix = "._S3rver_object";
    std::filesystem::path root = dir() / "s3" / testsupport::S3Server::kBucket;
    if (!std::filesystem::exists(root)) return keys;
    for (const auto& f : std::filesystem::recursive_directory_iterator(root)) {
      std::string key = std::filesystem::relative(f.path(), root).generic_string();
      if (f.is_regular_file() && key.ends_with(suffix)) keys.push_back(key.substr(0, key.size() - suffix.size()));
    }
    return keys;
  }
  std::optional<testsupport::S3Server> s3_;
};

TEST_P(PhotosApi, UploadListServeRoundTripOnDisk) {
  roundTrip([&](const std::string& key) -> std::optional<std::string> {
    // Returns nullopt when the file is absent, which fails the equality in roundTrip.
    std::ifstream in(dir() / "media" / key, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  });
}

TEST_P(PhotosApiOnBucket, UploadListServeRoundTripOnBucket) {
  roundTrip([&](const std::string& key) { return s3_->StoredObject(key); });
}

TEST_P(PhotosApi, FailedRowsLeaveNothingStoredOnDisk) { failedRowsLeaveNothingStored(); }

TEST_P(PhotosApiOnBucket, FailedRowsLeaveNothingStoredOnBucket) { failedRowsLeaveNothingStored(); }

TEST_P(PhotosApiOnRefusingBucket, AStoreThatRefusesIsUnavailableNotMissing) { downStoreAnswers503(true); }

TEST_P(PhotosApiOnSilentBucket, AStoreThatHangsIsUnavailableNotMissing) { downStoreAnswers503(false); }

// A gallery page of reads waiting on a frozen store never holds up the
// requests that need only the database: the trip list answers while every
// read still waits. The reads end as unavailable or turned away, never missing.
TEST_P(PhotosApiOnSilentBucket, AFrozenStoreLeavesTheDatabaseReadsAlone) {
  makeTrip();
  std::string id = plantedPhoto();
  // Incremented only when a read's body carries the store-unavailable error, that is, after the
  // read has given up.
  std::atomic<int> waitedOut{0};  // reads that reached the store and gave up on it
  std::vector<std::future<Reply>> reads;
  // 40 reads of a thumbnail at once, all waiting on the bucket that hangs.
  for (int i = 0; i < 40; ++i) {
    reads.push_back(std::async(std::launch::async, [&] {
      auto r = send(alice.token, "GET", "/api/photos/" + id + "/file?size=thumb");
      if (r.raw.body.find("media store unavailable") != std::string::npos) ++waitedOut;
      return r;
    }));
  }
  // 300 ms is well under the one-second store limits, so the reads should still be waiting when
  // the list is asked for.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto list = send(alice.token, "GET", "/api/trips");
  EXPECT_EQ(list.status, 200);
  // Still 0 when the list returns: it answered while every read was waiting, not after they gave
  // up.
  EXPECT_EQ(waitedOut.load(), 0);  // the list did not wait behind them
  for (auto& f : reads) {
    auto r = f.get();
    EXPECT_EQ(r.status, 503) << r.raw.body;
    EXPECT_NE(r.raw.Header("Retry-After"), "");
  }
}

TEST_P(PhotosApiOnBucket, AMissingObjectIsNotFound) {
  makeTrip();
  // The bucket is reachable but holds no such object: unlike a down store, this is 404 without
  // Retry-After.
  auto r = send(alice.token, "GET", "/api/photos/" + plantedPhoto() + "/file?size=thumb");
  EXPECT_EQ(r.status, 404) << r.raw.body;
  EXPECT_EQ(str(r.json.at("error")), "file not found");
  EXPECT_EQ(r.raw.Header("Retry-After"), "");
}

// A full disk answers 507 with its cause in the log, leaves no partial or
// derived file behind, and reads go on.
TEST_P(PhotosApiOnFullDisk, AFullDiskRefusesUploadsAndKeepsReading) {
  makeTrip();
  std::string png = fx::Png(60, 40);
  auto kept = upload(alice, "/api/trips/" + trip + "/photos", png, "pic.png");
  // The first upload fits on the empty small disk and leaves three objects.
  ASSERT_EQ(kept.status, 201) << kept.raw.body;
  auto keys = storedKeys();
  ASSERT_EQ(keys.size(), 3u);

  logging::ScopedCapture log;
  struct Case {
    const char* name;
    uint64_t leaveFree;
    std::string path, bytes, filename;
  };
  // The video is 600 KiB with 256 KiB free, so it fails after being written part way. The photo
  // meets a disk with nothing free.
  const Case cases[] = {
      {"a video written part way", 256 * 1024, "/api/trips/" + trip + "/videos", std::string(600 * 1024, 'v'), "clip.mp4"},
      {"a photo on a full disk", 0, "/api/trips/" + trip + "/photos", png, "pic.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    disk_.Fill(c.leaveFree);
    auto r = upload(alice, c.path, c.bytes, c.filename);
    EXPECT_EQ(r.status, 507) << r.raw.body;
    EXPECT_EQ(str(r.json.at("error")), "not enough disk space");
    // The keys are unchanged after each refusal, so no partial or derived file remains.
    EXPECT_EQ(storedKeys(), keys);
  }
  EXPECT_EQ(model::Count<model::Photo>(db_).value_or(-1), 1);
  int logged = 0;
  for (const auto& line : log.Lines()) {
    if (line.find("\"request error\"") != std::string::npos && line.find("no space left on device") != std::string::npos) {
      ++logged;
    }
  }
  // One logged cause per refused upload.
  EXPECT_EQ(logged, 2);

  auto got = send("", "GET", photoURL(str(kept.json.at("id")), "original"));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.raw.body, png);
  // After the space is freed, the same upload succeeds again.
  disk_.Empty();
  EXPECT_EQ(upload(alice, "/api/trips/" + trip + "/photos", png, "pic.png").status, 201);
}

TEST_P(PhotosApi, AttachesTheNearestStopWithin250Metres) {
  makeTrip();
  // 6371000 · π / 180 ≈ 111,195 m per degree of latitude, so 200 m north is about 0.0018°.
  constexpr double kMetresPerDegree = 6371000.0 * 3.14159265358979323846 / 180;
  std::string far = placeAt(group, 41.0 + 200 / kMetresPerDegree, 12.0);
  // 180 m south is closer than the 200 m north place, and both are within 250 m of the photo at
  // exactly 41°N, 12°E.
  std::string near = placeAt(group, 41.0 - 180 / kMetresPerDegree, 12.0);
  addStop(far);
  addStop(near);
  auto exif = [](double) {
    return fx::ExifBlock({.lat = {{41, 1}, {0, 1}, {0, 1}},
                          .lng = {{12, 1}, {0, 1}, {0, 1}},
                          .latRef = "N",
                          .lngRef = "E",
                          .dateTimeOriginal = "2024:07:15 09:30:05"});
  };
  auto up = upload(alice, "/api/trips/" + trip + "/photos", fx::Jpeg(32, 24, exif(0)));
  ASSERT_EQ(up.status, 201) << up.raw.body;
  EXPECT_DOUBLE_EQ(up.json.at("lat").to_number<double>(), 41.0);
  EXPECT_DOUBLE_EQ(up.json.at("lng").to_number<double>(), 12.0);
  EXPECT_EQ(str(up.json.at("taken_at")), "2024-07-15T09:30:05Z");
  auto row = model::FindByID<model::Photo>(db_, str(up.json.at("id")));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->PlaceID, near);
  // The raw EXIF value is kept as text, one {numerator denominator} pair per rational.
  EXPECT_EQ(row->ExifData.at("GPSLatitude"), "[{41 1} {0 1} {0 1}]");

  // A place given in the form wins; one the caller cannot see is refused.
  auto chosen = upload(alice, "/api/trips/" + trip + "/photos", fx::Jpeg(32, 24, exif(0)), "a.jpg", far);
  ASSERT_EQ(chosen.status, 201);
  EXPECT_EQ(model::FindByID<model::Photo>(db_, str(chosen.json.at("id")))->PlaceID, far);
  auto otherGroup = MakeGroup(outsider);
  // A place in the outsider's group, which alice's upload may not name.
  auto hidden = upload(alice, "/api/trips/" + trip + "/photos", fx::Jpeg(32, 24), "a.jpg", placeAt(otherGroup, 1, 1));
  EXPECT_EQ(hidden.status, 404);
  EXPECT_EQ(str(hidden.json.at("error")), "place not found");

  // 251 m from the only stop: no place.
  db_.Exec("DELETE FROM trip_stops WHERE trip_id = ?", trip).value();
  // Now the only stop is 251 m away, 1 m past the limit.
  addStop(placeAt(group, 41.0 + 251 / kMetresPerDegree, 12.0));
  auto lonely = upload(alice, "/api/trips/" + trip + "/photos", fx::Jpeg(32, 24, exif(0)));
  ASSERT_EQ(lonely.status, 201);
  EXPECT_FALSE(model::FindByID<model::Photo>(db_, str(lonely.json.at("id")))->PlaceID);
}

TEST_P(PhotosApi, OnlyEditorsAndUploadersChangePhotos) {
  makeTrip();
  auto mine = upload(alice, "/api/trips/" + trip + "/photos", fx::Png(20, 20));
  ASSERT_EQ(mine.status, 201);
  std::string id = str(mine.json.at("id"));

  struct Attempt {
    const char* who;
    Caller caller;
    int uploadStatus;
    int changeStatus;
  };
  // The viewer can see the photo but may not change it (403). The outsider cannot see the trip or
  // the photo, so every attempt is 404.
  const Attempt attempts[] = {
      {"viewer", viewer, 403, 403},    // sees the photo, may not change it
      {"outsider", outsider, 404, 404},  // sees nothing
  };
  for (const auto& a : attempts) {
    SCOPED_TRACE(a.who);
    EXPECT_EQ(upload(a.caller, "/api/trips/" + trip + "/photos", fx::Png(8, 8)).status, a.uploadStatus);
    EXPECT_EQ(send(a.caller.token, "PUT", "/api/photos/" + id, "{}", {{"Content-Type", "application/json"}}).status,
              a.changeStatus);
    EXPECT_EQ(send(a.caller.token, "PUT", "/api/photos/" + id + "/location", R"({"lat":1,"lng":2})",
                   {{"Content-Type", "application/json"}})
                  .status,
              a.changeStatus);
    EXPECT_EQ(send(a.caller.token, "DELETE", "/api/photos/" + id).status, a.changeStatus);
  }
  EXPECT_EQ(str(upload(viewer, "/api/trips/" + trip + "/photos", fx::Png(8, 8)).json.at("error")),
            "viewers cannot edit this trip");
  // Reading is still allowed for the viewer.
  EXPECT_EQ(send(viewer.token, "GET", "/api/photos/" + id + "/file?size=thumb").status, 200);

  // A viewer who uploaded a photo (when still an editor) may change that one.
  model::Photo theirs{.TripID = trip, .UserID = viewer.id, .R2Key = "photos/x/y-original.jpg"};
  ASSERT_TRUE(model::Create(db_, theirs));
  EXPECT_EQ(send(viewer.token, "PUT", "/api/photos/" + theirs.ID + "/location", R"({"lat":1.5,"lng":2.5})",
                 {{"Content-Type", "application/json"}})
                .status,
            200);

  // The editor sets a place, clears it with {}, and deletes twice.
  std::string place = placeAt(group, 3, 4);
  auto set = send(alice.token, "PUT", "/api/photos/" + id, fmt::format(R"({{"place_id":"{}"}})", place),
                  {{"Content-Type", "application/json"}});
  EXPECT_EQ(set.status, 200);
  EXPECT_EQ(model::FindByID<model::Photo>(db_, id)->PlaceID, place);
  EXPECT_EQ(send(alice.token, "PUT", "/api/photos/" + id, "{}", {{"Content-Type", "application/json"}}).status, 200);
  EXPECT_FALSE(model::FindByID<model::Photo>(db_, id)->PlaceID);
  std::string key = str(mine.json.at("r2_key"));
  EXPECT_EQ(send(alice.token, "DELETE", "/api/photos/" + id).status, 204);
  // Deleting also removes the stored original from the local store.
  EXPECT_FALSE(std::filesystem::exists(dir() / "media" / key));
  auto again = send(alice.token, "DELETE", "/api/photos/" + id);
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(str(again.json.at("error")), "photo not found");
}

TEST_P(PhotosApi, SignedLinksOpenOnePhotoAndNothingElse) {
  makeTrip();
  auto a = upload(alice, "/api/trips/" + trip + "/photos", fx::Png(20, 20));
  auto b = upload(alice, "/api/trips/" + trip + "/photos", fx::Png(30, 30));
  ASSERT_EQ(a.status, 201);
  ASSERT_EQ(b.status, 201);
  std::string link = photoURL(str(a.json.at("id")), "preview");
  // Everything after "st=" in the preview link is the token.
  std::string token = link.substr(link.find("st=") + 3);
  EXPECT_EQ(send("", "GET", link).status, 200);
  // The same token on the other photo, or no token at all, needs a login.
  EXPECT_EQ(send("", "GET", "/api/photos/" + str(b.json.at("id")) + "/file?size=preview&st=" + token).status, 401);
  EXPECT_EQ(send("", "GET", "/api/photos/" + str(a.json.at("id")) + "/file").status, 401);
  // A login does not help an outsider, who still cannot see the photo.
  EXPECT_EQ(send(outsider.token, "GET", "/api/photos/" + str(a.json.at("id")) + "/file").status, 404);
  // The link does not open the rest of the API.
  EXPECT_EQ(send("", "GET", "/api/photos?st=" + token).status, 401);
}

TEST_P(PhotosApi, VideosStreamWithRangesAndNeverComeBackAsPages) {
  makeTrip();
  // Larger than the edge keeps in memory: the upload arrives spooled.
  std::string video(3 * 1024 * 1024 + 17, '\0');
  // A varying byte pattern, so a misplaced slice would not compare equal by chance.
  for (size_t i = 0; i < video.size(); ++i) video[i] = char((i * 131) >> 3);
  std::string page = "<html><script>alert(document.cookie)</script></html>";
  struct Case {
    std::string name, bytes, keyEnd;
  };
  const Case cases[] = {
      {"clip.mov", video, "-clip.mov"},
      {"../../x.html", page, "-x.html"},  // the form keeps only the base name
      {"evil<b>.svg", page, "-evilb.svg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto up = upload(alice, "/api/trips/" + trip + "/videos", c.bytes, c.name);
    ASSERT_EQ(up.status, 201) << up.raw.body;
    std::string key = str(up.json.at("r2_key"));
    EXPECT_TRUE(key.starts_with("videos/" + trip + "/") && key.ends_with(c.keyEnd)) << key;
    EXPECT_EQ(str(up.json.at("url")), "/media/" + key);
    EXPECT_EQ(str(up.json.at("media_type")), "video");

    auto got = send(alice.token, "GET", "/api/photos/" + str(up.json.at("id")) + "/file?size=thumb");
    ASSERT_EQ(got.status, 200);
    EXPECT_TRUE(got.raw.body == c.bytes);
    std::string type = got.raw.Header("Content-Type");
    // An HTML or SVG payload must come back as a video type or raw bytes, never as something a
    // browser renders.
    EXPECT_TRUE(type.starts_with("video/") || type == "application/octet-stream") << type;
    EXPECT_EQ(got.raw.Header("X-Content-Type-Options"), "nosniff");
  }
  auto up = upload(alice, "/api/trips/" + trip + "/videos", video, "seek.mp4");
  auto part = send(alice.token, "GET", "/api/photos/" + str(up.json.at("id")) + "/file",
                   "", {{"Range", "bytes=2000000-2000099"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_TRUE(part.raw.body == video.substr(2000000, 100));
  EXPECT_EQ(part.raw.Header("Content-Range"), fmt::format("bytes 2000000-2000099/{}", video.size()));
  EXPECT_EQ(upload(viewer, "/api/trips/" + trip + "/videos", "x", "a.mp4").status, 403);
  // An empty file with an empty filename is still accepted as a video.
  EXPECT_EQ(str(upload(alice, "/api/trips/" + trip + "/videos", "", "").json.at("media_type")), "video");
}

TEST_P(PhotosApi, RefusedUploadsSayWhyAndStoreNothing) {
  makeTrip();
  // An image we cannot take is the sender's fault: a 4xx with the reason.
  struct Case {
    const char* name;
    std::string bytes;
    int status;
    std::string error, code;
  };
  // 20000 × 20000 is 400 megapixels, over the 100 limit. 7100 × 7100 is 50,410,000 pixels at 8
  // bytes each for 16-bit RGBA, about 403 million bytes, over the 400 MB decode cap. The truncated
  // JPEG is matched by message prefix only.
  const Case cases[] = {
      {"webp", fx::WebP(10, 10), 415, "unsupported image format", "UNSUPPORTED_IMAGE"},
      {"svg", fx::Svg(), 415, "unsupported image format", "UNSUPPORTED_IMAGE"},
      {"too many pixels", fx::PngClaiming(20000, 20000), 400, "image is larger than 100 megapixels",
       "UNDECODABLE_IMAGE"},
      {"16-bit RGBA over the decoded cap", fx::PngClaiming(7100, 7100, 16, 6), 400,
       "image is too large to decode: 404 MB of pixels, at most 400 MB", "UNDECODABLE_IMAGE"},
      {"truncated", fx::Jpeg(40, 30).substr(0, 20), 400, "image cannot be read: ", "UNDECODABLE_IMAGE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = upload(alice, "/api/trips/" + trip + "/photos", c.bytes);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(str(r.json.at("error")).starts_with(c.error)) << r.raw.body;
    EXPECT_EQ(str(r.json.at("code")), c.code);
  }
  // A form whose only part is an empty place_id.
  auto noFile = send(alice.token, "POST", "/api/trips/" + trip + "/photos",
                     "--b\r\nContent-Disposition: form-data; name=\"place_id\"\r\n\r\n\r\n--b--\r\n",
                     {{"Content-Type", "multipart/form-data; boundary=b"}});
  EXPECT_EQ(noFile.status, 400);
  EXPECT_EQ(str(noFile.json.at("error")), "file is required");
  // The body is not valid multipart for the declared boundary.
  auto broken = send(alice.token, "POST", "/api/trips/" + trip + "/photos", "--b\r\nnot a header\r\n",
                     {{"Content-Type", "multipart/form-data; boundary=b"}});
  EXPECT_EQ(broken.status, 400);
  // No refused upload created the trip's directory or a row.
  EXPECT_FALSE(std::filesystem::exists(dir() / "media" / "photos" / trip));
  EXPECT_EQ(model::Count<model::Photo>(db_).value_or(-1), 0);
}

// Each fixture runs once per database engine, named by EngineName.
INSTANTIATE_TEST_SUITE_P(Engines, PhotosApi, database::testdb::kBothEngines, database::testdb::EngineName);
INSTANTIATE_TEST_SUITE_P(Engines, PhotosApiOnBucket, database::testdb::kBothEngines, database::testdb::EngineName);
INSTANTIATE_TEST_SUITE_P(Engines, PhotosApiOnRefusingBucket, database::testdb::kBothEngines,
                         database::testdb::EngineName);
INSTANTIATE_TEST_SUITE_P(Engines, PhotosApiOnSilentBucket, database::testdb::kBothEngines,
                         database::testdb::EngineName);
INSTANTIATE_TEST_SUITE_P(Engines, PhotosApiOnFullDisk, database::testdb::kBothEngines, database::testdb::EngineName);

}  // namespace

#include "service/place_photos.h"

#include "core/text.h"
#include "fetch/pull_transfer.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <boost/json/parse.hpp>
#include <mutex>

namespace service {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kErrorBodyPrefix = 512;
// Upstream pieces are handed on at about this size; the transfer pauses
// while one waits, so memory stays bounded however large the image.
constexpr size_t kPieceSize = 64 * 1024;
// The photo-media answer is a small JSON object.
constexpr size_t kMaxMetaBody = 1 << 20;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One GET whose body is pulled piece by piece.
class Transfer final : public PhotoDownload {
 public:
  Transfer() : pull_(kPieceSize) {}

  // Sets up the request; an error when it cannot be built (bad URL, no handle).
  core::Result<void> Build(const std::string& url, std::string_view header, Clock::time_point deadline) {
    if (!pull_.Ready()) return core::Fail("no transfer handle");
    CURLU* u = curl_url();
    if (!u) return core::Fail("no URL handle");
    CURLUcode uc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
    char* scheme = nullptr;
    if (uc == CURLUE_OK) uc = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
    bool web = uc == CURLUE_OK && scheme && (std::string_view(scheme) == "http" || std::string_view(scheme) == "https");
    curl_free(scheme);
    curl_url_cleanup(u);
    if (!web) return core::Fail("not an http(s) URL");
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    CURL* easy = pull_.Easy();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Only the web: an upstream answer must not steer us to file:// or the like.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    pull_.FollowRedirects(10);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(std::max<long long>(left, 1)));
    if (!header.empty()) pull_.AddHeader(std::string(header));
    return {};
  }

  // Runs until the answer's head is in; an error on a transport failure.
  core::Result<void> Start() {
    if (!pull_.Start()) return core::Fail(pull_.ErrorText());
    return {};
  }
  int Status() const { return pull_.Status(); }
  const std::string& ContentType() const override { return pull_.ContentType(); }

  // Reads the rest of the body up to `max` bytes (an error answer, a JSON answer).
  core::Result<std::string> ReadUpTo(size_t max) {
    std::string out;
    while (out.size() < max) {
      auto piece = Next();
      if (!piece) return std::unexpected(std::move(piece.error()));
      if (piece->empty()) break;
      out.append(piece->substr(0, max - out.size()));
    }
    return out;
  }

  core::Result<std::string_view> Next() override {
    auto piece = pull_.Next();
    if (!piece) return core::Fail(fmt::format("read upstream: {}", pull_.ErrorText()));
    return piece;
  }

 private:
  fetch::PullTransfer pull_;
};

// The first bytes of an error answer, for the message.
std::string errorPrefix(Transfer& t) { return t.ReadUpTo(kErrorBodyPrefix).value_or(""); }

// An upstream answer other than 200, as the cause of the proxy's failure.
core::Error upstreamStatus(int status) { return core::Error(fmt::format("upstream answered {}", status)); }

}  // namespace

bool IsPlacePhotoName(std::string_view name) {
  std::string_view parts[4];
  for (int i = 0; i < 4; ++i) {
    size_t slash = name.find('/');
    if ((slash == std::string_view::npos) != (i == 3)) return false;
    parts[i] = name.substr(0, slash);
    if (parts[i].empty() || parts[i] == "." || parts[i] == "..") return false;
    if (i < 3) name.remove_prefix(slash + 1);
  }
  return parts[0] == "places" && parts[2] == "photos";
}

PlacePhotoClient::PlacePhotoClient(std::chrono::milliseconds timeout) : timeout_(timeout) { globalInit(); }

core::Result<std::unique_ptr<PhotoDownload>> PlacePhotoClient::Open(std::string_view baseURL, std::string_view key,
                                                                     std::string_view photoName) const {
  if (!IsPlacePhotoName(photoName)) return core::HttpFail(404, "place photo not found");
  auto deadline = Clock::now() + timeout_;

  std::string path = "/v1/" + core::PercentEncode(photoName, "/");  // each segment escaped, "/" kept
  std::string_view base = baseURL;
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string url = fmt::format("{}{}/media?maxWidthPx=400&skipHttpRedirect=true", base, path);

  Transfer meta;
  if (auto built = meta.Build(url, fmt::format("X-Goog-Api-Key: {}", key), deadline); !built) {
    return core::HttpFail(500, "failed to build photo request", std::move(built.error()));
  }
  if (auto started = meta.Start(); !started) {
    return core::HttpFail(502, "failed to fetch place photo", std::move(started.error()));
  }
  if (meta.Status() != 200) {
    return core::HttpFail(502, fmt::format("google photo returned {}: {}", meta.Status(), errorPrefix(meta)),
                          upstreamStatus(meta.Status()));
  }
  auto body = meta.ReadUpTo(kMaxMetaBody);
  if (!body) return core::HttpFail(502, "failed to fetch place photo", std::move(body.error()));
  constexpr std::string_view kUndecodable = "failed to decode place photo response";
  boost::system::error_code ec;
  auto doc = boost::json::parse(*body, ec);
  if (ec) return core::HttpFail(502, std::string(kUndecodable), core::Error(ec.message()));
  if (!doc.is_object()) return core::HttpFail(502, std::string(kUndecodable), core::Error("not a JSON object"));
  std::string uri;
  if (const auto* v = doc.get_object().if_contains("photoUri")) {
    if (v->is_string()) {
      uri = std::string(v->get_string());
    } else if (!v->is_null()) {
      return core::HttpFail(502, std::string(kUndecodable), core::Error("photoUri is not a string"));
    }
  }
  if (uri.empty()) return core::HttpFail(502, "google photo returned empty URI", core::Error("no photoUri"));

  auto photo = std::make_unique<Transfer>();
  if (auto built = photo->Build(uri, "", deadline); !built) {
    return core::HttpFail(500, "failed to build proxied photo request", std::move(built.error()));
  }
  if (auto started = photo->Start(); !started) {
    return core::HttpFail(502, "failed to fetch proxied photo", std::move(started.error()));
  }
  if (photo->Status() != 200) {
    return core::HttpFail(502, fmt::format("proxied photo returned {}: {}", photo->Status(), errorPrefix(*photo)),
                          upstreamStatus(photo->Status()));
  }
  return photo;
}

}  // namespace service

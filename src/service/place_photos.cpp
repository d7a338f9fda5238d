#include "service/place_photos.h"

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

bool unreserved(unsigned char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' ||
         ch == '_' || ch == '~';
}

std::string percentEncode(std::string_view segment) {
  std::string out;
  for (unsigned char ch : segment) {
    if (unreserved(ch)) {
      out.push_back(char(ch));
    } else {
      out += fmt::format("%{:02X}", ch);
    }
  }
  return out;
}

// One GET with curl's multi interface, so that the body can be pulled.
class Transfer final : public PhotoDownload {
 public:
  Transfer() : easy_(curl_easy_init()), multi_(curl_multi_init()) {}
  ~Transfer() override {
    if (multi_ && easy_ && added_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    if (headers_) curl_slist_free_all(headers_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Sets up the request; false when it cannot be built (bad URL, no handle).
  bool Build(const std::string& url, std::string_view header, Clock::time_point deadline) {
    if (!easy_ || !multi_) return false;
    CURLU* u = curl_url();
    if (!u) return false;
    CURLUcode uc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
    char* scheme = nullptr;
    if (uc == CURLUE_OK) uc = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
    bool web = uc == CURLUE_OK && scheme && (std::string_view(scheme) == "http" || std::string_view(scheme) == "https");
    curl_free(scheme);
    curl_url_cleanup(u);
    if (!web) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    // Only the web: an upstream answer must not steer us to file:// or the like.
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, long(std::max<long long>(left, 1)));
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::onData);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    if (!header.empty()) {
      headers_ = curl_slist_append(nullptr, std::string(header).c_str());
      curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    }
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return false;
    added_ = true;
    return true;
  }

  // Runs until the answer's head is in (some body is buffered, or the
  // transfer ended); false on a transport failure.
  bool Start() {
    if (!pump()) return false;
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    status_ = int(code);
    char* type = nullptr;
    if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) contentType_ = type;
    return true;
  }

  int Status() const { return status_; }
  const std::string& ContentType() const override { return contentType_; }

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
    // What Start read is handed out first.
    if (handedOut_) buffer_.clear();
    handedOut_ = true;
    if (paused_) {
      paused_ = false;
      curl_easy_pause(easy_, CURLPAUSE_CONT);  // may deliver the held piece at once
    }
    if (!pump()) return core::Fail(fmt::format("read upstream: {}", curl_easy_strerror(result_)));
    return std::string_view(buffer_);
  }

 private:
  static size_t onData(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    if (t->buffer_.size() >= kPieceSize) {
      t->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    t->buffer_.append(data, size * n);
    return size * n;
  }

  // Drives the transfer until data is buffered or it has ended; false when
  // it ended with a failure.
  bool pump() {
    while (buffer_.empty() && !done_) {
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) {
        result_ = CURLE_RECV_ERROR;
        done_ = true;
        break;
      }
      int queued = 0;
      while (CURLMsg* m = curl_multi_info_read(multi_, &queued)) {
        if (m->msg == CURLMSG_DONE) {
          result_ = m->data.result;
          done_ = true;
        }
      }
      if (!buffer_.empty() || done_ || paused_) break;
      curl_multi_poll(multi_, nullptr, 0, 200, nullptr);
    }
    return buffer_.empty() && done_ ? result_ == CURLE_OK : true;
  }

  CURL* easy_;
  CURLM* multi_;
  curl_slist* headers_ = nullptr;
  bool added_ = false;
  bool paused_ = false;
  bool handedOut_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  int status_ = 0;
  std::string contentType_;
  std::string buffer_;
};

// The first bytes of an error answer, for the message.
std::string errorPrefix(Transfer& t) { return t.ReadUpTo(kErrorBodyPrefix).value_or(""); }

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

  std::string path = "/v1";
  for (size_t start = 0; start <= photoName.size();) {
    size_t slash = photoName.find('/', start);
    if (slash == std::string_view::npos) slash = photoName.size();
    path.push_back('/');
    path.append(percentEncode(photoName.substr(start, slash - start)));
    start = slash + 1;
  }
  std::string_view base = baseURL;
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string url = fmt::format("{}{}/media?maxWidthPx=400&skipHttpRedirect=true", base, path);

  Transfer meta;
  if (!meta.Build(url, fmt::format("X-Goog-Api-Key: {}", key), deadline)) {
    return core::HttpFail(500, "failed to build photo request");
  }
  if (!meta.Start()) return core::HttpFail(502, "failed to fetch place photo");
  if (meta.Status() != 200) {
    return core::HttpFail(502, fmt::format("google photo returned {}: {}", meta.Status(), errorPrefix(meta)));
  }
  auto body = meta.ReadUpTo(kMaxMetaBody);
  if (!body) return core::HttpFail(502, "failed to fetch place photo");
  boost::system::error_code ec;
  auto doc = boost::json::parse(*body, ec);
  if (ec || !doc.is_object()) return core::HttpFail(502, "failed to decode place photo response");
  std::string uri;
  if (const auto* v = doc.get_object().if_contains("photoUri")) {
    if (v->is_string()) {
      uri = std::string(v->get_string());
    } else if (!v->is_null()) {
      return core::HttpFail(502, "failed to decode place photo response");
    }
  }
  if (uri.empty()) return core::HttpFail(502, "google photo returned empty URI");

  auto photo = std::make_unique<Transfer>();
  if (!photo->Build(uri, "", deadline)) return core::HttpFail(500, "failed to build proxied photo request");
  if (!photo->Start()) return core::HttpFail(502, "failed to fetch proxied photo");
  if (photo->Status() != 200) {
    return core::HttpFail(502, fmt::format("proxied photo returned {}: {}", photo->Status(), errorPrefix(*photo)));
  }
  return photo;
}

}  // namespace service

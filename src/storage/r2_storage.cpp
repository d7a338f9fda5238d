/*
 * Wraps an S3-compatible bucket in the Storage interface, each operation sending one request
 * signed by curl's AWS SigV4 support. Every operation builds a Call, which owns a pulled transfer,
 * collects the Content-Range and Content-Length headers, and reports failures as core errors. The
 * order is fixed: construct the Call, check Ready, add headers, attach any upload body, Start,
 * check Status, then read with Next or Drain. Get hands back the open Call itself as the Object,
 * so the caller pulls the body after Get returns. List walks ListObjectsV2 pages by continuation
 * token and filters what each page holds before passing it to the visitor.
 */
#include "storage/r2_storage.h"

#include "fetch/pull_transfer.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/text.h"
#include "logging/logger.h"
#include "storage/listing.h"

namespace storage {
namespace {

// Size of each piece pulled from the transfer, so memory per call stays bounded whatever the
// object's size.
constexpr size_t kPiece = 64 * 1024;
// Only this many bytes of an error answer's body go into the error text.
constexpr size_t kErrorBodyPrefix = 300;
constexpr std::string_view kR2Host = "r2.cloudflarestorage.com";

// curl_global_init must run once per process before easy handles are used, and call_once keeps
// concurrent constructors from running it twice.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Keys keep their "/" separators; every other byte outside the unreserved
// set is escaped, as the signature's canonical path expects.
std::string encodeKey(std::string_view key) { return core::PercentEncode(key, "/"); }

// Returned by every operation except PublicURL when no access key is set.
core::Error notConfigured() { return core::Error("R2 storage not configured"); }

// One signed request. The answer's body is pulled piece by piece, so a
// download never sits whole in memory; an upload's body is read from the
// Reader as curl asks for it.
class Call final : public Object {
 public:
  // When the transfer handle could not be made, every option is skipped and Ready reports false;
  // callers must check Ready before anything else.
  Call(const R2Settings& s, std::chrono::seconds stall) : pull_(kPiece) {
    if (!pull_.Ready()) return;
    // The strings handed to curl are kept in members so they live as long as the call.
    userpwd_ = s.accessKey + ":" + s.secretKey;
    sigv4_ = "aws:amz:" + s.region + ":s3";
    CURL* easy = pull_.Easy();
    // Restricts the transfer, redirects included, to plain HTTP and HTTPS.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, long(s.connectTimeout.count()));
    // With these two options, a transfer moving under one byte per second for `stall` seconds is
    // aborted, which transportError turns into kUnavailable.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long(stall.count()));
    curl_easy_setopt(easy, CURLOPT_USERPWD, userpwd_.c_str());
    curl_easy_setopt(easy, CURLOPT_AWS_SIGV4, sigv4_.c_str());
    // Header names match case-insensitively; the values are kept raw and parsed later by Get, size
    // and parseContentRange.
    pull_.OnHeaderField([this](std::string_view name, std::string_view value) {
      if (core::EqualFoldASCII(name, "content-range")) contentRange_ = value;
      if (core::EqualFoldASCII(name, "content-length")) contentLength_ = value;
    });
    // The body's hash is not computed over a stream; the signature covers
    // the headers and this marker instead.
    header("x-amz-content-sha256: UNSIGNED-PAYLOAD");
  }

  bool Ready() const { return pull_.Ready(); }
  void header(const std::string& line) { pull_.AddHeader(line); }
  CURL* Easy() { return pull_.Easy(); }

  // Must come before Start. The declared size comes from the Reader, so the store expects exactly
  // body.Size() bytes.
  void Upload(Reader& body) {
    body_ = &body;
    CURL* easy = pull_.Easy();
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Call::onRead);
    curl_easy_setopt(easy, CURLOPT_READDATA, this);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(body.Size()));
    // An empty Expect header stops curl from sending "Expect: 100-continue" and waiting for the
    // store's go-ahead before the body.
    header("Expect:");
  }

  // Sends the request and runs until the answer's head is in.
  core::Result<void> Start(const std::string& method, const std::string& url) {
    CURL* easy = pull_.Easy();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // GET is curl's default and PUT follows from CURLOPT_UPLOAD, so only HEAD and other methods
    // (DELETE here) need options of their own.
    if (method == "HEAD") curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    if (method != "GET" && method != "PUT" && method != "HEAD") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!pull_.Start()) return core::Fail(transportError());
    // Captured at head time so Get can replace an empty type before handing the call out.
    contentType_ = pull_.ContentType();
    return {};
  }

  int Status() const { return pull_.Status(); }
  const std::string& ContentRange() const { return contentRange_; }
  const std::string& ContentLength() const { return contentLength_; }

  // The answer as an error: "<what>: status <status>: <start of body>";
  // kNotFound for a 404, kUnavailable for the store's own failure (5xx).
  core::Error Failure(std::string_view what) {
    std::string body;
    // Reading stops at the prefix length, at the body's end, or at a transport error. A failed
    // read still yields an error carrying whatever was gathered.
    while (body.size() < kErrorBodyPrefix) {
      auto piece = Next();
      if (!piece || piece->empty()) break;
      body.append(piece->substr(0, kErrorBodyPrefix - body.size()));
    }
    std::string text = fmt::format("{}: status {}: {}", what, Status(), body);
    if (Status() == 404) return core::Error::Of(kNotFound, std::move(text));
    // Any other status, such as 403 for a bad signature, gets a plain error with no kind.
    if (Status() / 100 == 5) return core::Error::Of(kUnavailable, std::move(text));
    return core::Error(std::move(text));
  }

  // Runs the request to its end, discarding the body.
  core::Result<void> Drain() {
    for (;;) {
      auto piece = Next();
      // An empty piece marks the end of the body, so the loop returns only at the end or on an
      // error.
      if (!piece) return std::unexpected(std::move(piece.error()));
      if (piece->empty()) return {};
    }
  }

  // Records the span the returned Object describes: the object's full size, the offset of the
  // first byte sent, and how many bytes follow.
  void SetSpan(uint64_t total, uint64_t first, uint64_t length) {
    total_ = total;
    first_ = first;
    length_ = length;
  }
  void SetContentType(std::string t) { contentType_ = std::move(t); }

  core::Result<std::string_view> Next() override {
    auto piece = pull_.Next();
    if (!piece) return core::Fail(transportError());
    return piece;
  }

 private:
  // curl's read callback. Returning the byte count feeds curl, and 0 from the Reader ends the
  // upload. A Reader error aborts the transfer and keeps its text for transportError.
  static size_t onRead(char* buf, size_t size, size_t n, void* self) {
    auto* c = static_cast<Call*>(self);
    auto got = c->body_->Read(buf, size * n);
    if (!got) {
      c->readError_ = got.error().Text();
      return CURL_READFUNC_ABORT;
    }
    return *got;
  }

  // No answer (refused, timed out, cut off): the store is unavailable.
  core::Error transportError() const {
    // A failing Reader is reported as a read error, so a local failure is not mistaken for an
    // unavailable store.
    if (!readError_.empty()) return core::Error("read body: " + readError_);
    return core::Error::Of(kUnavailable, pull_.ErrorText());
  }

  fetch::PullTransfer pull_;
  std::string userpwd_, sigv4_;
  Reader* body_ = nullptr;
  std::string readError_;
  std::string contentRange_, contentLength_;
};

}  // namespace

// Constructing any store triggers curl's one-time global setup, including stores that are not
// configured.
R2Storage::R2Storage(R2Settings s) : s_(std::move(s)) { globalInit(); }

// The timeouts, region and list page size keep their R2Settings defaults.
R2Storage R2Storage::FromConfig(const config::Config& cfg) {
  if (cfg.S3AccessKey.empty()) logging::Warn("storage credentials not configured, storage disabled");
  R2Settings s;
  s.endpoint = cfg.S3Endpoint;
  s.accountID = cfg.R2AccountID;
  s.accessKey = cfg.S3AccessKey;
  s.secretKey = cfg.S3SecretKey;
  s.bucket = cfg.S3Bucket;
  s.publicURL = cfg.R2PublicURL;
  return R2Storage(std::move(s));
}

std::string R2Storage::BucketURL() const {
  if (!s_.endpoint.empty()) {
    std::string_view base = s_.endpoint;
    while (base.ends_with('/')) base.remove_suffix(1);
    return fmt::format("{}/{}", base, s_.bucket);
  }
  return fmt::format("https://{}.{}.{}", s_.bucket, s_.accountID, kR2Host);
}

std::string R2Storage::ObjectURL(std::string_view key) const { return BucketURL() + "/" + encodeKey(key); }

// The key is neither escaped nor trimmed, so a publicURL ending in "/" yields "//", and an empty
// publicURL yields "/" + key.
std::string R2Storage::PublicURL(std::string_view key) const { return fmt::format("{}/{}", s_.publicURL, key); }

core::Result<void> R2Storage::Upload(std::string_view key, Reader& body, std::string_view contentType) {
  if (!Configured()) return core::Fail(notConfigured());
  // Uploads get the longer stall limit because the store may be slow to acknowledge a large body.
  Call call(s_, s_.uploadStallTimeout);
  if (!call.Ready()) return core::Fail("put object: no transfer handle");
  call.header(fmt::format("Content-Type: {}", contentType));
  call.Upload(body);
  if (auto r = call.Start("PUT", ObjectURL(key)); !r) return core::Wrapped("put object", r.error());
  // The status is checked before draining so Failure can read the error body into its text.
  if (call.Status() / 100 != 2) return core::Fail(call.Failure("put object"));
  if (auto r = call.Drain(); !r) return core::Wrapped("put object", r.error());
  return {};
}

core::Result<void> R2Storage::Delete(std::string_view key) {
  if (!Configured()) return core::Fail(notConfigured());
  Call call(s_, s_.stallTimeout);
  if (!call.Ready()) return core::Fail("delete object: no transfer handle");
  if (auto r = call.Start("DELETE", ObjectURL(key)); !r) return core::Wrapped("delete object", r.error());
  if (call.Status() / 100 != 2) return core::Fail(call.Failure("delete object"));
  return call.Drain();
}

namespace {

// "bytes first-last/total" of a 206 answer.
bool parseContentRange(std::string_view v, uint64_t& first, uint64_t& last, uint64_t& total) {
  unsigned long long a = 0, b = 0, t = 0;
  std::string text(v);
  // For example, "bytes 1000-1999/307203" gives first 1000, last 1999 and total 307203. A last
  // byte before the first, or at or beyond the total, is refused.
  if (std::sscanf(text.c_str(), "bytes %llu-%llu/%llu", &a, &b, &t) != 3 || b < a || b >= t) return false;
  first = a;
  last = b;
  total = t;
  return true;
}

}  // namespace

// Sends a HEAD request. Only a 200 whose Content-Length is digits with nothing after them gives a
// size; the "%c" makes any trailing byte turn the count into 2.
std::optional<uint64_t> R2Storage::size(std::string_view key) const {
  Call call(s_, s_.stallTimeout);
  if (!call.Ready() || !call.Start("HEAD", ObjectURL(key)) || call.Status() != 200) return std::nullopt;
  unsigned long long length = 0;
  char end = 0;
  // Any other answer, or a failed transfer, gives nullopt rather than an error.
  if (std::sscanf(call.ContentLength().c_str(), "%llu%c", &length, &end) != 1) return std::nullopt;
  return length;
}

core::Result<std::unique_ptr<Object>> R2Storage::Get(std::string_view key, const std::optional<RangeAsk>& range) {
  if (!Configured()) return core::Fail(notConfigured());
  auto call = std::make_unique<Call>(s_, s_.stallTimeout);
  if (!call->Ready()) return core::Fail("get object: no transfer handle");
  if (range) {
    if (range->first) {
      // A first and last byte give "bytes=1000-1999", a first byte alone gives "bytes=1000-", and
      // no first byte asks for the last `suffix` bytes, as in "bytes=-500".
      call->header(range->last ? fmt::format("Range: bytes={}-{}", *range->first, *range->last)
                               : fmt::format("Range: bytes={}-", *range->first));
    } else {
      call->header(fmt::format("Range: bytes=-{}", range->suffix));
    }
  }
  if (auto r = call->Start("GET", ObjectURL(key)); !r) return core::Wrapped("get object", r.error());
  int status = call->Status();
  if (status == 416) {
    // "bytes */<size>" names the object's size; a store that leaves it out
    // is asked for the size.
    unsigned long long total = 0;
    char end = 0;
    std::string unsatisfied(call->ContentRange());
    if (std::sscanf(unsatisfied.c_str(), "bytes */%llu%c", &total, &end) == 1) {
      return core::Fail(RangeNotSatisfiable(total));
    }
    return core::Fail(RangeNotSatisfiable(size(key)));
  }
  if (status != 200 && status != 206) return core::Fail(call->Failure("get object"));
  if (call->ContentType().empty()) call->SetContentType("application/octet-stream");
  // Only used for a 200 answer; a missing or unparsable header gives 0.
  uint64_t length = std::strtoull(call->ContentLength().c_str(), nullptr, 10);
  if (status == 206) {
    uint64_t first = 0, last = 0, total = 0;
    if (!parseContentRange(call->ContentRange(), first, last, total)) return core::Fail("get object: bad Content-Range");
    // For 1000-1999 of 307203 bytes, the span is total 307203, first 1000, length 1000.
    call->SetSpan(total, first, last - first + 1);
  } else {
    call->SetSpan(length, 0, length);
  }
  // The call goes back open with its body unread; the caller's Next calls pull it piece by piece.
  return call;
}

namespace {

// A bucket that keeps answering "more" is not followed forever.
constexpr int kMaxListPages = 100000;

// The listing's query, already in the canonical form the signature covers:
// parameters sorted by name, every value escaped but the unreserved bytes.
std::string listQuery(std::string_view prefix, std::string_view token, int pageSize) {
  // Parameters are added in name order (continuation-token, list-type, max-keys, prefix), the
  // order the canonical query needs. The token is left out on the first page.
  std::string q;
  if (!token.empty()) q += "continuation-token=" + core::PercentEncode(token) + "&";
  q += fmt::format("list-type=2&max-keys={}&prefix={}", pageSize, core::PercentEncode(prefix));
  return q;
}

// Refuses keys that have a "." or ".." segment, which ObjectURL could not address as they stand.
bool addressable(std::string_view key) {
  bool ok = true;
  core::ForEachPathSegment(key, [&](std::string_view seg) { ok = ok && seg != "." && seg != ".."; });
  return ok;
}

}  // namespace

core::Result<void> R2Storage::List(std::string_view prefix, const ListVisitor& visit) {
  if (!Configured()) return core::Fail(notConfigured());
  std::string token;
  for (int page = 0; page < kMaxListPages; ++page) {
    Call call(s_, s_.stallTimeout);
    if (!call.Ready()) return core::Fail("list objects: no transfer handle");
    // The page size is clamped to 1..1000, so 0 or a negative value still asks for one key and a
    // larger value asks for 1000.
    std::string url = BucketURL() + "?" + listQuery(prefix, token, std::clamp(s_.listPageSize, 1, 1000));
    if (auto r = call.Start("GET", url); !r) return core::Wrapped("list objects", r.error());
    if (call.Status() != 200) return core::Fail(call.Failure("list objects"));
    std::string xml;
    for (;;) {
      auto piece = call.Next();
      if (!piece) return core::Wrapped("list objects", piece.error());
      if (piece->empty()) break;
      // Caps how much of one page's answer is held in memory.
      if (xml.size() + piece->size() > kMaxListingBytes) return core::Fail("list objects: answer too long");
      xml.append(*piece);
    }
    auto listed = ParseListing(xml);
    if (!listed) return core::Wrapped("list objects", listed.error());
    for (const auto& o : listed->objects) {
      // Only what was asked for, whatever the answer says, and only keys
      // that address themselves ("." and ".." would be folded in the URL).
      if (!o.key.starts_with(prefix) || !addressable(o.key)) continue;
      // The first visitor error ends the listing and is returned unchanged, unwrapped.
      if (auto r = visit(o); !r) return r;
    }
    if (!listed->truncated) return {};
    // A truncated page that gives no token, or repeats the last one, would request the same page
    // again forever.
    if (listed->nextToken.empty() || listed->nextToken == token) {
      return core::Fail("list objects: a truncated page without a new continuation token");
    }
    token = std::move(listed->nextToken);
  }
  return core::Fail("list objects: too many pages");
}

}  // namespace storage

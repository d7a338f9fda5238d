// The one rule for every outgoing request that a member's data or an outside
// answer can steer (push endpoints, the place-photo proxy, URL lookups):
//
// - http(s) only (a caller may narrow it to https), never through a proxy;
// - no address inside a network: loopback, private, link-local (cloud
//   metadata), multicast, reserved, and the IPv6 forms that embed those.
//   The check runs on the address of each socket as it opens, so it holds for
//   every redirect hop and for a name that resolves differently the second time;
// - redirects are followed here, a few at most, and credentials go only to
//   the first URL's origin;
// - bodies have a size limit and every request a deadline.
//
//   fetch::OutboundRule rule{.allowPrivate = cfg.FetchAllowPrivate};
//   auto answer = fetch::Open({.url = uri, .deadline = deadline, .maxBytes = 16 << 20}, rule);
//   if (!answer) return ...;                      // refused, unreachable, too many redirects
//   (*answer)->Status(); (*answer)->ContentType();
//   while (auto piece = (*answer)->Next()) { if (piece->empty()) break; ... }
//
//   auto reply = fetch::Fetch({.url = u, .method = "POST", .body = json, .deadline = d, .configured = true}, rule, 4 << 20);
#pragma once

#include <curl/curl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "fetch/pull_transfer.h"

namespace fetch {

// Refusals of the rule, told apart by kind from transport failures (a caller
// answers a refused link as bad input, an unreachable one as a failure):
// an address inside a network, by the URL's text or at connect ...
inline constexpr core::ErrorKind kRefused{"address refused by the outbound rule"};
// ... and a URL that is not an absolute URL of an allowed scheme.
inline constexpr core::ErrorKind kSchemeRefused{"scheme refused by the outbound rule"};

struct OutboundRule {
  // WANDERKIN_FETCH_ALLOW_PRIVATE: any address may be reached (tests, home labs).
  bool allowPrivate = false;
};

// The range that holds the address ("loopback", "private", "link-local",
// "multicast", "unspecified", "broadcast", "reserved", "metadata"); empty
// for an address on the open internet.
std::string_view AddressRange(const sockaddr* address);

// The same for a host as a URL writes it: an IPv4 address in any form the
// resolver reads ("127.1", "2130706433"), an IPv6 address with or without
// brackets, or "localhost" and the names under it. Empty for any other name:
// where it leads is known only when it is connected to.
std::string_view HostRange(std::string_view host);

// Whether the URL is one the rule lets go out, judged by its text alone: an
// absolute URL of one of `schemes` ("http,https" or "https") with a host
// that is not an address inside a network. The connect-time check still runs.
// Its refusals are of kind kSchemeRefused or kRefused.
core::Result<void> CheckURL(std::string_view url, const OutboundRule& rule, std::string_view schemes = "http,https");

// Puts the rule on a libcurl handle: only `schemes`, no proxy (one from the
// environment would connect in our place, past the check), no redirect
// followed by curl, and each connection's address checked as its socket
// opens. The guard must outlive the transfer.
class Guard {
 public:
  explicit Guard(const OutboundRule& rule) : rule_(rule) {}
  void Apply(CURL* easy, const char* schemes);
  // Why the transfer failed: the refused address (of kind kRefused) when the
  // rule refused one, else libcurl's text for `code`.
  core::Error Failure(CURLcode code) const;

 private:
  static curl_socket_t openSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
  OutboundRule rule_;
  std::string refused_;
};

// One request under the rule: a GET, or a POST of `body` to a configured
// service (a 301, 302 or 303 it answers is followed as a GET, as browsers do).
struct Request {
  std::string url;
  std::string method = "GET";  // "GET" or "POST"
  std::string body;
  std::vector<std::string> headers;      // header lines sent on every hop (no control characters)
  std::vector<std::string> credentials;  // header lines sent only to the first URL's origin
  std::chrono::steady_clock::time_point deadline;
  size_t maxBytes = 1 << 20;  // a longer body is an error (Fetch keeps only its first bytes instead)
  // The first URL is the installation's own setting (a configured service),
  // not data: its address is not checked. The hops it redirects to are.
  bool configured = false;
  int maxRedirects = 5;
  std::string schemes = "http,https";  // on every hop; "https" narrows it
  std::string caFile;                  // PEM certificates trusted besides the system's
  // A stop request ends the exchange early (within about a second), so a
  // background task stops at shutdown without waiting out its deadline.
  std::stop_token stop;
};

// The final answer of a Request, its body pulled a piece at a time.
class Answer {
 public:
  explicit Answer(const OutboundRule& rule);
  int Status() const { return pull_.Status(); }
  const std::string& ContentType() const { return pull_.ContentType(); }
  // The address of the request that got this answer, after redirects.
  const std::string& URL() const { return url_; }
  // The next piece of the body, valid until the next call; empty at the end.
  // A transport failure, the deadline or a body over the limit is an error.
  core::Result<std::string_view> Next();
  // The body up to `max` bytes (an error answer, a small JSON answer).
  core::Result<std::string> ReadUpTo(size_t max);

 private:
  friend core::Result<std::unique_ptr<Answer>> Open(const Request& request, const OutboundRule& rule);
  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  core::Error failure() const;
  Guard guard_;  // outlives the transfer it guards
  std::stop_token stop_;
  PullTransfer pull_;
  std::string url_, body_;  // the body outlives the transfer that sends it
  size_t maxBytes_ = 0, read_ = 0;
};

// Sends the request and follows its redirects (303, 301, 302, 307, 308 with
// a Location) until an answer of another kind; the error names the refusal or
// transport failure, never bytes of an answer.
core::Result<std::unique_ptr<Answer>> Open(const Request& request, const OutboundRule& rule);

// A small answer read whole: at most `keep` bytes of its body are read and
// kept, the rest is left unread (a page searched for a few patterns, a JSON
// answer that does not decode when cut short).
struct Reply {
  int status = 0;
  std::string contentType;
  std::string url;  // after redirects
  std::string body;
};
core::Result<Reply> Fetch(Request request, const OutboundRule& rule, size_t keep);

}  // namespace fetch

/*
 * Enforces the outbound rule for requests made through libcurl. Addresses of both families become
 * 16 bytes, IPv4 in its mapped form, and are matched against one range table built on first use,
 * so the text check of a URL's host (HostRange, through CheckURL) and the connect-time check of
 * each socket (AddressRange, from Guard's open-socket callback) reach the same verdicts. Open
 * drives a request hop by hop: each hop's URL is checked, a fresh Answer with its own Guard is set
 * up and started, and a redirect sends the loop round with the new URL. The last Answer is handed
 * back so its body can be pulled through Next under a byte limit, and Fetch wraps Open to read
 * only a bounded prefix of that body.
 */
#include "fetch/outbound.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "core/text.h"

namespace fetch {
namespace {

using Bytes = std::array<unsigned char, 16>;

// Ranges written as text, first match wins. IPv4 ones are matched in their
// IPv4-mapped IPv6 form; a range that embeds an IPv4 address (NAT64, 6to4)
// is judged by the embedded one.
struct RangeText {
  const char* prefix;
  // Prefix length in bits of the address as written; ranges() adds 96 to an IPv4 one.
  int bits;
  // An empty name makes a match count as the open internet, the same as no match at all.
  std::string_view name;
  int embedsAt = -1;  // byte offset of an embedded IPv4 address
};

constexpr RangeText kRanges[] = {
    {"0.0.0.0", 8, "unspecified"},
    {"10.0.0.0", 8, "private"},
    {"100.64.0.0", 10, "private"},  // carrier-grade NAT; Alibaba's metadata at 100.100.100.200
    {"127.0.0.0", 8, "loopback"},
    {"168.63.129.16", 32, "metadata"},  // Azure's host endpoint
    {"169.254.0.0", 16, "link-local"},  // 169.254.169.254: the metadata of most clouds
    {"172.16.0.0", 12, "private"},
    {"192.0.0.0", 24, "reserved"},  // protocol assignments; Oracle's metadata at 192.0.0.192
    {"192.0.2.0", 24, "reserved"},
    {"192.88.99.0", 24, "reserved"},
    {"192.168.0.0", 16, "private"},
    {"198.18.0.0", 15, "reserved"},
    {"198.51.100.0", 24, "reserved"},
    {"203.0.113.0", 24, "reserved"},
    {"224.0.0.0", 4, "multicast"},
    {"255.255.255.255", 32, "broadcast"},
    {"240.0.0.0", 4, "reserved"},
    {"::ffff:0:0", 96, ""},  // any other mapped IPv4 address is public
    {"::", 128, "unspecified"},
    {"::1", 128, "loopback"},
    {"64:ff9b::", 96, "", 12},  // NAT64
    {"64:ff9b:1::", 48, "private"},
    {"2002::", 16, "", 2},  // 6to4
    {"::", 8, "reserved"},  // IPv4-compatible and other retired forms
    {"100::", 64, "reserved"},
    {"2001::", 23, "reserved"},  // protocol assignments, Teredo among them
    {"2001:db8::", 32, "reserved"},
    {"3fff::", 20, "reserved"},
    {"fc00::", 7, "private"},  // unique local; AWS's IPv6 metadata at fd00:ec2::254
    {"fe80::", 10, "link-local"},
    {"fec0::", 10, "private"},
    {"ff00::", 8, "multicast"},
};

// The parsed form of a RangeText row, with bits counted over all 128.
struct Range {
  Bytes prefix{};
  int bits;
  std::string_view name;
  int embedsAt;
};

Bytes mapped(const unsigned char* v4) {
  Bytes b{};
  b[10] = b[11] = 0xff;
  std::memcpy(b.data() + 12, v4, 4);
  return b;
}

const std::vector<Range>& ranges() {
  static const std::vector<Range> table = [] {
    std::vector<Range> out;
    for (const auto& r : kRanges) {
      Range range{{}, r.bits, r.name, r.embedsAt};
      in_addr v4{};
      if (inet_pton(AF_INET, r.prefix, &v4) == 1) {
        range.prefix = mapped(reinterpret_cast<const unsigned char*>(&v4));
        range.bits += 96;
      } else {
        inet_pton(AF_INET6, r.prefix, range.prefix.data());
      }
      out.push_back(range);
    }
    return out;
  }();
  return table;
}

bool within(const Bytes& a, const Range& r) {
  int full = r.bits / 8, rest = r.bits % 8;
  if (std::memcmp(a.data(), r.prefix.data(), full) != 0) return false;
  if (rest == 0) return true;
  unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (a[full] & mask) == (r.prefix[full] & mask);
}

std::string_view classify(const Bytes& a) {
  for (const auto& r : ranges()) {
    if (!within(a, r)) continue;
    // The embedded address lands in the mapped ranges, which end the search.
    if (r.embedsAt >= 0) return classify(mapped(a.data() + r.embedsAt));
    return r.name;
  }
  return {};
}

// Text of the address for the refusal message; it stays "?" for any family other than the two IP
// ones.
std::string addressText(const sockaddr* a) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (a->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
  } else if (a->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
  }
  return text;
}

// Owns a libcurl URL handle, freed when the Url goes out of scope.
struct Url {
  CURLU* handle = curl_url();
  ~Url() { curl_url_cleanup(handle); }
  // The part, empty when the URL has none.
  std::string Get(CURLUPart part, unsigned flags = 0) const {
    char* value = nullptr;
    // Any failure, including a part the URL lacks, comes back as an empty string, so callers test
    // for empty rather than for an error.
    if (curl_url_get(handle, part, &value, flags) != CURLUE_OK || !value) return {};
    std::string out(value);
    curl_free(value);
    return out;
  }
};

// Exact match against each comma-separated name: with "http,https", "https" misses the first and
// matches the second, "htt" matches neither, and an empty list matches nothing.
bool listed(std::string_view list, std::string_view scheme) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    if (list.substr(0, comma) == scheme) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// "scheme://host:port", lower case, of a URL that CheckURL let through.
std::string originOf(const std::string& url) {
  Url u;
  curl_url_set(u.handle, CURLUPART_URL, url.c_str(), 0);
  std::string origin =
      u.Get(CURLUPART_SCHEME) + "://" + u.Get(CURLUPART_HOST) + ":" + u.Get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  std::transform(origin.begin(), origin.end(), origin.begin(), core::AsciiLower);
  return origin;
}

// Only these five codes are followed; any other 3xx, such as 300 or 304, is handed back as the
// answer.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// IPv4 goes through the mapped form so both families share one table; any other family gets a
// non-empty name and is therefore refused.
std::string_view AddressRange(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    return classify(mapped(reinterpret_cast<const unsigned char*>(&v4)));
  }
  if (address->sa_family == AF_INET6) {
    Bytes b;
    std::memcpy(b.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
    return classify(b);
  }
  return "non-IP";
}

std::string_view HostRange(std::string_view host) {
  std::string h(host);
  // Brackets and a zone are cut before parsing: "[fe80::1%eth0]" becomes "fe80::1", which is
  // link-local.
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (size_t zone = h.find('%'); zone != std::string::npos) h.resize(zone);
  Bytes b;
  // b is written only when inet_pton succeeds, and only then read.
  if (inet_pton(AF_INET6, h.c_str(), b.data()) == 1) return classify(b);
  // inet_aton reads every IPv4 form the resolver does ("127.1", "0x7f000001").
  in_addr v4{};
  if (inet_aton(h.c_str(), &v4) != 0) return classify(mapped(reinterpret_cast<const unsigned char*>(&v4)));
  // Lower-casing and dropping a trailing dot make "LocalHost." and "a.localhost" count as
  // loopback; any other name is empty here and left to the connect-time check.
  std::transform(h.begin(), h.end(), h.begin(), core::AsciiLower);
  if (h.ends_with('.')) h.pop_back();
  if (h == "localhost" || h.ends_with(".localhost")) return "loopback";
  return {};
}

// Refusals come in order: unparseable, scheme not listed and no host (all kSchemeRefused), then,
// with allowPrivate off, a host HostRange names (kRefused); allowPrivate skips only that last
// step.
core::Result<void> CheckURL(std::string_view url, const OutboundRule& rule, std::string_view schemes) {
  Url u;
  if (!u.handle) return core::Fail("no URL handle");
  if (curl_url_set(u.handle, CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return core::Fail(core::Error::Of(kSchemeRefused, "not an absolute URL"));
  }
  if (!listed(schemes, u.Get(CURLUPART_SCHEME))) {
    return core::Fail(core::Error::Of(kSchemeRefused, "not an " + std::string(schemes) + " URL"));
  }
  std::string host = u.Get(CURLUPART_HOST);
  if (host.empty()) return core::Fail(core::Error::Of(kSchemeRefused, "no host"));
  if (rule.allowPrivate) return {};
  if (auto range = HostRange(host); !range.empty()) {
    return core::Fail(core::Error::Of(kRefused, "host is a " + std::string(range) + " address"));
  }
  return {};
}

// Redirects are off so that Open follows them itself and checks each new URL; the empty proxy
// string stops libcurl taking one from the environment; the callback gets this Guard as its data,
// hence the guard must outlive the transfer.
void Guard::Apply(CURL* easy, const char* schemes) {
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, schemes);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, schemes);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Guard::openSocket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
}

// A refusal recorded by openSocket wins over libcurl's code, so the caller sees the refused
// address rather than libcurl's generic text.
core::Error Guard::Failure(CURLcode code) const {
  if (!refused_.empty()) return core::Error::Of(kRefused, refused_);
  return core::Error(curl_easy_strerror(code));
}

// Called by libcurl for each socket it opens; returning CURL_SOCKET_BAD fails that connect. A
// purpose other than an IP connection counts as non-IP and is refused unless allowPrivate.
// SOCK_CLOEXEC keeps the socket out of child processes.
curl_socket_t Guard::openSocket(void* self, curlsocktype purpose, curl_sockaddr* address) {
  auto* guard = static_cast<Guard*>(self);
  if (!guard->rule_.allowPrivate) {
    std::string_view range = purpose == CURLSOCKTYPE_IPCXN ? AddressRange(&address->addr) : "non-IP";
    if (!range.empty()) {
      guard->refused_ = "connection to " + addressText(&address->addr) + " refused: " + std::string(range) + " address";
      return CURL_SOCKET_BAD;
    }
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

Answer::Answer(const OutboundRule& rule) : guard_(rule) {}

// A non-zero return makes libcurl abort the transfer with CURLE_ABORTED_BY_CALLBACK; Open installs
// this only when the request's stop token can be stopped.
int Answer::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Answer*>(self)->stop_.stop_requested() ? 1 : 0;
}

// An abort while a stop was requested reads as "request stopped"; any other failure goes to the
// guard, so a refused address wins over libcurl's text.
core::Error Answer::failure() const {
  if (pull_.Code() == CURLE_ABORTED_BY_CALLBACK && stop_.stop_requested()) return core::Error("request stopped");
  return guard_.Failure(pull_.Code());
}

// read_ counts every byte handed out: the piece that takes the total past maxBytes_ is an error
// and none of it is returned.
core::Result<std::string_view> Answer::Next() {
  auto piece = pull_.Next();
  if (!piece) return core::Fail(failure());
  read_ += piece->size();
  if (read_ > maxBytes_) return core::Fail("answer larger than " + std::to_string(maxBytes_) + " bytes");
  return piece;
}

// Stops at max, at the empty end piece or at the first error; the piece crossing max is cut, so
// max 10 with pieces of 6 and 8 keeps 6 plus 4 bytes, and later pieces are never pulled.
core::Result<std::string> Answer::ReadUpTo(size_t max) {
  std::string out;
  while (out.size() < max) {
    auto piece = Next();
    if (!piece) return std::unexpected(std::move(piece.error()));
    if (piece->empty()) break;
    out.append(piece->substr(0, max - out.size()));
  }
  return out;
}

core::Result<std::unique_ptr<Answer>> Open(const Request& request, const OutboundRule& rule) {
  // A line break inside a header line would start a header of its own; the
  // value (a key, a token) is not named.
  auto unsafe = [](const std::string& line) {
    // Bytes below 0x20 other than tab, and DEL, count as control characters; a line "X: a\r\nY: b"
    // is refused before anything is sent.
    return std::ranges::any_of(line, [](char ch) { return (static_cast<unsigned char>(ch) < 0x20 && ch != '\t') || ch == 0x7f; });
  };
  if (std::ranges::any_of(request.headers, unsafe) || std::ranges::any_of(request.credentials, unsafe)) {
    return core::Fail("a header line holds a control character");
  }
  // url, method and the credentials flag change as redirects are followed; origin is fixed at the
  // first hop.
  std::string url = request.url, origin, method = request.method;
  bool credentials = true;
  for (int hop = 0;; ++hop) {
    // A copy per hop, so a configured first URL lifts the address check for hop 0 only, both in
    // CheckURL and in that hop's guard.
    OutboundRule hopRule = rule;
    if (hop == 0 && request.configured) hopRule.allowPrivate = true;
    std::string_view what = hop == 0 ? "request" : "redirect";
    if (auto ok = CheckURL(url, hopRule, request.schemes); !ok) {
      return core::Wrapped(std::string(what), std::move(ok.error()));
    }
    std::string here = originOf(url);
    if (hop == 0) origin = here;
    // Once another origin is reached, the credentials stay behind for good.
    if (here != origin) credentials = false;

    // The remaining time is taken anew on each hop, so all hops together stay within one deadline;
    // under a millisecond left truncates to 0 and fails.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(request.deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return core::Fail("deadline passed");
    if (request.stop.stop_requested()) return core::Fail("request stopped");
    // Each hop gets its own Answer; on a redirect the previous one is released when the loop goes
    // round.
    std::unique_ptr<Answer> answer(new Answer(hopRule));
    if (!answer->pull_.Ready()) return core::Fail("no transfer handle");
    CURL* easy = answer->pull_.Easy();
    answer->guard_.Apply(easy, request.schemes.c_str());
    if (!request.caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, request.caFile.c_str());
    if (request.stop.stop_possible()) {
      answer->stop_ = request.stop;
      curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Answer::onProgress);
      curl_easy_setopt(easy, CURLOPT_XFERINFODATA, answer.get());
      curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    }
    answer->url_ = url;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(left.count()));
    // libcurl refuses a body whose announced size exceeds this; Next also counts what actually
    // arrives.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(request.maxBytes));
    if (method == "POST") {
      // The body is copied into the Answer because libcurl keeps only the pointer given to
      // CURLOPT_POSTFIELDS.
      answer->body_ = request.body;
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, answer->body_.data());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(answer->body_.size()));
    }
    for (const auto& h : request.headers) answer->pull_.AddHeader(h);
    if (credentials) {
      for (const auto& h : request.credentials) answer->pull_.AddHeader(h);
    }
    if (!answer->pull_.Start()) return core::Wrapped(std::string(what), answer->failure());
    char* next = nullptr;
    int status = answer->Status();
    // A redirect status without a Location is not followed and comes back as the answer.
    if (isRedirect(status) && curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) {
      // With maxRedirects 5, hops 0 to 5 may run, so five redirects are followed and a sixth
      // redirect answer fails.
      if (hop == request.maxRedirects) {
        return core::Fail("more than " + std::to_string(request.maxRedirects) + " redirects");
      }
      url = next;
      // 301, 302 and 303 turn a POST into a GET, which sends no body on the next hop; 307 and 308
      // keep both method and body.
      if (status != 307 && status != 308) method = "GET";
      continue;
    }
    // The byte limit is set only on the answer returned; redirect answers are dropped unread.
    answer->maxBytes_ = request.maxBytes;
    return answer;
  }
}

core::Result<Reply> Fetch(Request request, const OutboundRule& rule, size_t keep) {
  // What lies past `keep` is never read, so its length does not matter.
  request.maxBytes = std::numeric_limits<curl_off_t>::max();
  auto answer = Open(request, rule);
  if (!answer) return std::unexpected(std::move(answer.error()));
  // Status, type and final URL are taken before the body is read.
  Reply reply{.status = (*answer)->Status(), .contentType = (*answer)->ContentType(), .url = (*answer)->URL()};
  // At most keep bytes are read; an error while reading fails the whole Fetch.
  auto body = (*answer)->ReadUpTo(keep);
  if (!body) return std::unexpected(std::move(body.error()));
  reply.body = std::move(*body);
  return reply;
}

}  // namespace fetch

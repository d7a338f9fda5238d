/*
 * Encodes and decodes the tunnel server's control messages. Each message type has a Shape
 * specialisation holding its type byte and a tuple of JSON key names paired with member pointers.
 * toFrame and fromObject fold over that tuple with std::apply, so a new field needs only one key
 * entry. The Table over all message types maps a Message variant to its type byte and sends a type
 * byte to the matching fromObject. FrameDecoder keeps one buffer with a read offset, checks each
 * 9-byte header as soon as it is complete, and keeps the first error it meets.
 */
#include "connecttunnel/messages.h"

#include <boost/json.hpp>
#include <limits>
#include <strings.h>
#include <tuple>

namespace connecttunnel {
namespace {

namespace json = boost::json;

// Each message is declared once, as its type byte and a table of its keys;
// writing and reading both walk that table.
template <class M, class T>
struct Key {
  const char* name;
  T M::*member;
};
// Deduces M and T from the member pointer, so the Shape tables need no explicit template
// arguments.
template <class M, class T>
constexpr Key<M, T> key(const char* name, T M::*member) {
  return {name, member};
}

// Left undefined: a message type without a specialisation does not compile in toFrame, fromObject
// or Table.
template <class M>
struct Shape;
template <>
struct Shape<Login> {
  static constexpr char type = 'o';
  // Tuple order is the order keys are written, since boost::json::object keeps insertion order.
  // The tests expect bodies in this order.
  static constexpr auto keys = std::make_tuple(
      key("version", &Login::version), key("hostname", &Login::hostname), key("os", &Login::os),
      key("arch", &Login::arch), key("user", &Login::user), key("privilege_key", &Login::privilegeKey),
      key("timestamp", &Login::timestamp), key("run_id", &Login::runId), key("metas", &Login::metas),
      key("pool_count", &Login::poolCount));
};
template <>
struct Shape<LoginResp> {
  static constexpr char type = '1';
  static constexpr auto keys = std::make_tuple(key("version", &LoginResp::version), key("run_id", &LoginResp::runId),
                                               key("error", &LoginResp::error));
};
template <>
struct Shape<NewProxy> {
  static constexpr char type = 'p';
  static constexpr auto keys = std::make_tuple(key("proxy_name", &NewProxy::proxyName),
                                               key("proxy_type", &NewProxy::proxyType),
                                               key("subdomain", &NewProxy::subdomain));
};
template <>
struct Shape<NewProxyResp> {
  static constexpr char type = '2';
  static constexpr auto keys = std::make_tuple(key("proxy_name", &NewProxyResp::proxyName),
                                               key("remote_addr", &NewProxyResp::remoteAddr),
                                               key("error", &NewProxyResp::error));
};
template <>
struct Shape<CloseProxy> {
  static constexpr char type = 'c';
  static constexpr auto keys = std::make_tuple(key("proxy_name", &CloseProxy::proxyName));
};
template <>
struct Shape<NewWorkConn> {
  static constexpr char type = 'w';
  static constexpr auto keys = std::make_tuple(key("run_id", &NewWorkConn::runId),
                                               key("privilege_key", &NewWorkConn::privilegeKey),
                                               key("timestamp", &NewWorkConn::timestamp));
};
template <>
struct Shape<ReqWorkConn> {
  static constexpr char type = 'r';
  // No keys: ReqWorkConn is written as {}, and any JSON object decodes to ReqWorkConn{}.
  static constexpr auto keys = std::make_tuple();
};
template <>
struct Shape<StartWorkConn> {
  static constexpr char type = 's';
  static constexpr auto keys = std::make_tuple(
      key("proxy_name", &StartWorkConn::proxyName), key("src_addr", &StartWorkConn::srcAddr),
      key("dst_addr", &StartWorkConn::dstAddr), key("src_port", &StartWorkConn::srcPort),
      key("dst_port", &StartWorkConn::dstPort), key("error", &StartWorkConn::error));
};
template <>
struct Shape<Ping> {
  static constexpr char type = 'h';
  static constexpr auto keys =
      std::make_tuple(key("privilege_key", &Ping::privilegeKey), key("timestamp", &Ping::timestamp));
};
template <>
struct Shape<Pong> {
  static constexpr char type = '4';
  static constexpr auto keys = std::make_tuple(key("error", &Pong::error));
};

// Writing: empty values are left out.
void put(json::object& o, const char* k, const std::string& v) {
  // Leaving out empty strings does not break round trips, because a missing key reads back as the
  // same empty value.
  if (!v.empty()) o[k] = v;
}
void put(json::object& o, const char* k, int64_t v) {
  // Only 0 is left out, and the reader turns a missing key back into 0. Negative values such as -5
  // are written.
  if (v != 0) o[k] = v;
}
void put(json::object& o, const char* k, uint16_t v) {
  if (v != 0) o[k] = v;
}
// An empty map writes no key. A non-empty one keeps entries with empty values, e.g. {"c":""}.
void put(json::object& o, const char* k, const std::map<std::string, std::string>& v) {
  if (v.empty()) return;
  json::object m;
  for (const auto& [name, value] : v) m[name] = value;
  o[k] = std::move(m);
}

// Reading: null leaves the zero value; any other wrong type is an error.
bool get(const json::value& v, std::string& out) {
  // null leaves out untouched; in fromObject that is the value-initialised member.
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = std::string(v.get_string());
  return true;
}
// Accepts a JSON integer stored either signed or unsigned. Doubles such as 1.5 fail, and unsigned
// values above INT64_MAX fail before the cast. The range check comes last, e.g. 65536 against
// 0..65535 fails.
bool getInteger(const json::value& v, int64_t lo, int64_t hi, int64_t& out) {
  if (v.is_null()) return true;
  if (v.is_int64()) {
    out = v.get_int64();
  } else if (v.is_uint64()) {
    if (v.get_uint64() > uint64_t(std::numeric_limits<int64_t>::max())) return false;
    out = int64_t(v.get_uint64());
  } else {
    return false;
  }
  return out >= lo && out <= hi;
}
bool get(const json::value& v, int64_t& out) {
  return getInteger(v, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), out);
}
// Read through int64 first, so -1 and 65536 are refused before the narrowing cast to uint16_t.
bool get(const json::value& v, uint16_t& out) {
  int64_t n = 0;
  if (!getInteger(v, 0, 65535, n)) return false;
  out = uint16_t(n);
  return true;
}
// Each value must be a string or null, and null stores an empty string under its name. Entries
// written before a failing value stay in out, but fromObject then drops the whole message.
bool get(const json::value& v, std::map<std::string, std::string>& out) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  for (const auto& [name, value] : v.get_object()) {
    std::string s;
    if (!get(value, s)) return false;
    out[std::string(name)] = std::move(s);
  }
  return true;
}

// The member named `k`: an exact match, else the first that matches without
// regard to case, as the server reads them.
const json::value* find(const json::object& o, const char* k) {
  // Exact lookup first, so {"RUN_ID":"x","run_id":"r"} yields "r" whatever the member order.
  if (auto it = o.find(k); it != o.end()) return &it->value();
  for (const auto& [name, value] : o) {
    // The length check first means strncasecmp compares whole names and never reads past either
    // one.
    if (name.size() == std::char_traits<char>::length(k) && strncasecmp(name.data(), k, name.size()) == 0) {
      return &value;
    }
  }
  return nullptr;
}

template <class M>
Frame toFrame(const M& m) {
  json::object o;
  // The comma fold calls put once per key, in tuple order, with the member read through its
  // pointer.
  std::apply([&](const auto&... k) { (put(o, k.name, m.*(k.member)), ...); }, Shape<M>::keys);
  return Frame{Shape<M>::type, json::serialize(o)};
}

template <class M>
core::Result<Message> fromObject(const json::object& o) {
  // Value-initialised so that keys that are absent or null keep zero values.
  M m{};
  const char* bad = nullptr;
  std::apply(
      [&](const auto&... k) {
        (
            [&] {
              // After the first bad key, the remaining keys are skipped, so the error names that
              // first key.
              if (bad) return;
              // A missing key, where find returns nullptr, is not an error.
              if (const json::value* v = find(o, k.name); v && !get(*v, m.*(k.member))) bad = k.name;
            }(),
            ...);
      },
      Shape<M>::keys);
  if (bad) return core::Fail(std::string("message field \"") + bad + "\" has the wrong type");
  return Message{std::move(m)};
}

template <class... M>
struct Table {
  static char typeOf(const Message& m) {
    // Visits the active alternative and returns its Shape's byte, so a new message type needs only
    // its Shape and a place in All.
    return std::visit([](const auto& x) { return Shape<std::decay_t<decltype(x)>>::type; }, m);
  }
  static bool known(char t) { return ((Shape<M>::type == t) || ...); }
  static core::Result<Message> decode(char t, const json::object& o) {
    core::Result<Message> out = core::Fail("unknown message type");
    (void)((Shape<M>::type == t ? (out = fromObject<M>(o), true) : false) || ...);
    return out;
  }
};
using All = Table<Login, LoginResp, NewProxy, NewProxyResp, CloseProxy, NewWorkConn, ReqWorkConn, StartWorkConn,
                  Ping, Pong>;

// Two lowercase hex digits after 0x, e.g. 'z' gives 0x7a, as the tests expect in error text.
std::string typeText(char t) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s = "0x";
  s += kHex[(unsigned char)t >> 4];
  s += kHex[(unsigned char)t & 0xf];
  return s;
}

}  // namespace

char TypeOf(const Message& m) { return All::typeOf(m); }
bool KnownType(char type) { return All::known(type); }

Frame ToFrame(const Message& m) {
  return std::visit([](const auto& x) { return toFrame(x); }, m);
}

// Writes the type byte, then the body length as 8 bytes with the highest byte first, then the
// body. A 2-byte body "{}" gives seven zero bytes and then 0x02.
std::string EncodeFrame(const Frame& f) {
  std::string out;
  out.reserve(kFrameHeaderBytes + f.body.size());
  out += f.type;
  uint64_t n = f.body.size();
  for (int shift = 56; shift >= 0; shift -= 8) out += char((n >> shift) & 0xff);
  out += f.body;
  return out;
}

core::Result<Message> Decode(const Frame& f) {
  // Checked before parsing, so an unknown type fails without reading the body.
  if (!KnownType(f.type)) return core::Fail("unknown message type " + typeText(f.type));
  boost::system::error_code ec;
  // The non-throwing parse reports errors through ec, so an empty or truncated body becomes a
  // failed Result.
  json::value v = json::parse(f.body, ec);
  if (ec) return core::Fail("message body is not JSON: " + ec.message());
  if (!v.is_object()) return core::Fail("message body is not a JSON object");
  return All::decode(f.type, v.get_object());
}

void FrameDecoder::Feed(std::string_view bytes) {
  // Drops consumed bytes only once they are at least half the buffer, so erases do not happen on
  // every frame. For example, with 100 bytes held and head_ at 60, the first 60 go. The head_ > 0
  // test skips the erase when nothing has been consumed.
  if (head_ > 0 && head_ >= buf_.size() / 2) {
    buf_.erase(0, head_);
    head_ = 0;
  }
  buf_.append(bytes);
}

core::Result<std::optional<Frame>> FrameDecoder::Next() {
  // A failure sticks: once set, every later call returns it, whatever has been fed.
  if (failed_) return std::unexpected(*failed_);
  if (Buffered() < kFrameHeaderBytes) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(buf_.data() + head_);
  char type = char(p[0]);
  uint64_t raw = 0;
  for (int i = 1; i <= 8; ++i) raw = (raw << 8) | p[i];
  // The length is signed on the wire, so a value with the top bit set becomes negative; all ones
  // reads as -1.
  auto length = int64_t(raw);
  // All three checks need only the 9 header bytes, so a bad header is refused before any of its
  // body arrives.
  if (!KnownType(type)) {
    failed_ = core::Error("unknown message type " + typeText(type));
  } else if (length < 0) {
    failed_ = core::Error("message length is negative");
  } else if (length > kMaxBodyBytes) {
    failed_ = core::Error("message length " + std::to_string(length) + " is over the limit of " +
                          std::to_string(kMaxBodyBytes) + " bytes");
  }
  if (failed_) return std::unexpected(*failed_);
  // A good header with a partial body waits; head_ stays put so the header is read again on the
  // next call.
  if (Buffered() < kFrameHeaderBytes + size_t(length)) return std::nullopt;
  // The frame gets its own copy of the body. The consumed bytes stay in buf_ until a later Feed
  // compacts it.
  Frame f{type, buf_.substr(head_ + kFrameHeaderBytes, size_t(length))};
  head_ += kFrameHeaderBytes + size_t(length);
  return f;
}

// Hands back everything after the last frame cut and empties the buffer; failed_ is left as it is.
std::string FrameDecoder::TakeRest() {
  std::string rest = buf_.substr(head_);
  buf_.clear();
  head_ = 0;
  return rest;
}

}  // namespace connecttunnel

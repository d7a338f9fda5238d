/*
 * Websocket client pieces that do no I/O of their own: key generation and accept calculation,
 * upgrade request text and response checking, client frame encoding, and FrameReader's incremental
 * decoding of server frames. websocket_stream.cpp calls these around the inner stream's reads and
 * writes. FrameReader keeps all unread bytes in buf_ with a read offset head_, compacting lazily.
 * It stores the first protocol error in failed_, so every later Next returns that error. Data
 * frames are handed out piecewise as bytes arrive, while control frames wait until whole.
 */
#include "connecttunnel/websocket.h"

#include <openssl/evp.h>
#include <strings.h>

#include <algorithm>

#include "crypto/primitives.h"

namespace connecttunnel::websocket {
namespace {

std::string base64(std::string_view bytes) {
  // EVP_EncodeBlock writes 4 characters per started group of 3 bytes, plus a NUL. For 16 bytes
  // that is 4*6+1 = 25. It returns 24, and the resize drops the NUL. A negative return leaves an
  // empty string.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(size_t(std::max(n, 0)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  // Sizes are compared first, so strncasecmp never reads past either view. The views need not be
  // NUL-terminated.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Whether a comma-separated header value lists `token`.
bool listsToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    size_t comma = value.find(',');
    // For "keep-alive, Upgrade", the first piece "keep-alive" fails and the trimmed second piece
    // "Upgrade" matches "upgrade".
    if (equalsNoCase(trim(value.substr(0, comma)), token)) return true;
    // The last piece has no comma after it, so the loop ends after checking it.
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

core::Result<std::string> NewKey() {
  auto nonce = crypto::RandomBytes(16);
  if (!nonce) return std::unexpected(std::move(nonce.error()));
  // 16 random bytes encode to a 24-character key.
  return base64(*nonce);
}

std::string AcceptFor(std::string_view key) {
  std::string text(key);
  // The accept value is the base64 of the SHA-1 digest of the key followed by this fixed string. A
  // 20-byte digest gives 28 characters.
  text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // If the digest fails, the result is an empty string.
  if (EVP_Digest(text.data(), text.size(), digest, &n, EVP_sha1(), nullptr) != 1) return {};
  return base64(std::string_view(reinterpret_cast<const char*>(digest), n));
}

std::string UpgradeRequest(std::string_view host, std::string_view key) {
  std::string r;
  r += "GET ";
  r += kPath;
  r += " HTTP/1.1\r\nHost: ";
  r += host;
  r += "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
  r += key;
  // The tunnel server refuses an upgrade without an Origin it can parse.
  r += "\r\nOrigin: http://";
  r += host;
  r += "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  return r;
}

core::Result<void> CheckUpgradeResponse(std::string_view head, std::string_view key) {
  size_t eol = head.find("\r\n");
  std::string_view status = head.substr(0, eol);
  // "HTTP/1.1 101 Switching Protocols"
  size_t sp = status.find(' ');
  // The code is the three characters after the first space. "HTTP/1.1 403 Forbidden" gives "403".
  // A status line with no space gives an empty code and is rejected as not HTTP.
  std::string_view code = sp == std::string_view::npos ? std::string_view() : status.substr(sp + 1, 3);
  if (!status.starts_with("HTTP/1.") || code.size() != 3) return core::Fail("websocket upgrade: not an HTTP answer");
  if (code != "101") return core::Fail("websocket upgrade refused with status " + std::string(code));
  bool upgrade = false, connection = false, accept = false;
  std::string expected = AcceptFor(key);
  // Header lines follow the status line. Lines without a colon, such as the blank line ending the
  // head, are skipped.
  std::string_view rest = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
  while (!rest.empty()) {
    size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = trim(line.substr(0, colon)), value = trim(line.substr(colon + 1));
    // Upgrade and Connection may each appear more than once. Any occurrence that lists the token
    // is enough, and later ones cannot clear it.
    if (equalsNoCase(name, "Upgrade")) upgrade = upgrade || listsToken(value, "websocket");
    if (equalsNoCase(name, "Connection")) connection = connection || listsToken(value, "upgrade");
    // Only the last Sec-WebSocket-Accept counts, and it must match exactly, case included.
    if (equalsNoCase(name, "Sec-WebSocket-Accept")) accept = value == expected;
  }
  if (!upgrade || !connection) return core::Fail("websocket upgrade: the answer lacks the upgrade headers");
  if (!accept) return core::Fail("websocket upgrade: wrong Sec-WebSocket-Accept");
  return {};
}

std::string ClientFrame(Opcode op, std::string_view payload, std::array<unsigned char, 4> mask) {
  std::string out;
  // 14 bytes is the largest header: 2 fixed bytes, 8 length bytes and the 4-byte mask.
  out.reserve(payload.size() + 14);
  // FIN is always set, so every client message is a single unfragmented frame.
  out += char(0x80 | uint8_t(op));
  uint64_t n = payload.size();
  if (n < 126) {
    // Each length form carries the mask bit 0x80. Lengths under 126 go inline, up to 65535 use
    // marker 126 plus two big-endian bytes, and larger ones use 127 plus eight. A 300-byte payload
    // gives marker 126, then 0x01 and 0x2c.
    out += char(0x80 | n);
  } else if (n <= 0xffff) {
    out += char(0x80 | 126);
    out += char(n >> 8);
    out += char(n & 0xff);
  } else {
    out += char(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += char((n >> shift) & 0xff);
  }
  out.append(reinterpret_cast<const char*>(mask.data()), mask.size());
  size_t start = out.size();
  out += payload;
  // Payload byte i is XORed with mask byte i % 4, after the plain bytes have been copied in.
  for (size_t i = 0; i < payload.size(); ++i) out[start + i] = char(uint8_t(out[start + i]) ^ mask[i % 4]);
  return out;
}

void FrameReader::Feed(std::string_view bytes) {
  // The consumed prefix is erased only once it is at least half the buffer, which keeps the cost
  // of erasing proportional to the bytes read. With 100 bytes buffered and head_ at 60, the prefix
  // is erased.
  if (head_ > 0 && head_ >= buf_.size() / 2) {
    buf_.erase(0, head_);
    head_ = 0;
  }
  buf_.append(bytes);
}

core::Result<std::optional<FrameReader::Event>> FrameReader::Next() {
  for (;;) {
    if (failed_) return std::unexpected(*failed_);
    size_t have = buf_.size() - head_;
    // The rest of a data frame goes out as far as it is buffered, so a frame never has to be held
    // whole.
    if (payloadLeft_ > 0) {
      if (have == 0) return std::nullopt;
      size_t n = size_t(std::min<uint64_t>(payloadLeft_, have));
      Event e{Event::Kind::kData, buf_.substr(head_, n)};
      head_ += n;
      payloadLeft_ -= n;
      return e;
    }
    if (have < 2) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(buf_.data() + head_);
    bool fin = p[0] & 0x80;
    auto op = uint8_t(p[0] & 0x0f);
    bool control = op >= 8;
    uint64_t length = p[1] & 0x7f;
    // The first violation found is stored. The continue then returns it from the top of the loop,
    // on this call and on every later one.
    if (p[0] & 0x70) {
      failed_ = core::Error("websocket frame with reserved bits set");
    } else if (p[1] & 0x80) {
      failed_ = core::Error("masked websocket frame from the server");
    } else if ((op > 2 && op < 8) || op > 10) {
      failed_ = core::Error("unknown websocket opcode " + std::to_string(op));
    } else if (control && (!fin || length > 125)) {
      failed_ = core::Error("malformed websocket control frame");
    }
    if (failed_) continue;
    // A 126 marker means 4 header bytes and a 127 marker means 10. No mask bytes are counted,
    // since masked frames are already refused.
    size_t headerBytes = 2 + (length == 126 ? 2 : length == 127 ? 8 : 0);
    if (have < headerBytes) return std::nullopt;
    if (length == 126) {
      length = (uint64_t(p[2]) << 8) | p[3];
    } else if (length == 127) {
      length = 0;
      for (int i = 0; i < 8; ++i) length = (length << 8) | p[2 + i];
      if (length >> 63) {
        failed_ = core::Error("websocket frame length out of range");
        continue;
      }
    }
    // Continuation, text and binary frames all become data, and their FIN bit is ignored, so
    // fragments simply join. A zero-length data frame sets payloadLeft_ to 0 and yields no event.
    if (!control) {
      head_ += headerBytes;
      payloadLeft_ = length;
      continue;
    }
    if (have < headerBytes + length) return std::nullopt;
    // Close payloads are returned like ping and pong payloads, as raw bytes.
    Event e{op == uint8_t(Opcode::kPing)   ? Event::Kind::kPing
            : op == uint8_t(Opcode::kPong) ? Event::Kind::kPong
                                           : Event::Kind::kClose,
            buf_.substr(head_ + headerBytes, size_t(length))};
    head_ += headerBytes + size_t(length);
    return e;
  }
}

}  // namespace connecttunnel::websocket

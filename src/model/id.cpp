#include "model/id.h"

#include <openssl/rand.h>

#include <array>
#include <random>

namespace model {

std::string NewID() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), int(b.size())) != 1) {
    // OpenSSL's generator only fails when it cannot seed; the OS source
    // is the same entropy by another road.
    std::random_device rd;
    for (auto& c : b) c = static_cast<unsigned char>(rd());
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0f];
  }
  return out;
}

}  // namespace model

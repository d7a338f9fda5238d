#include "model/id.h"

#include "core/text.h"

#include <random>

#include "crypto/primitives.h"

namespace model {

std::string NewID() {
  auto random = crypto::RandomBytes(16);
  std::string b = random ? std::move(*random) : std::string(16, '\0');
  if (!random) {
    // OpenSSL's generator only fails when it cannot seed; the OS source
    // is the same entropy by another road.
    std::random_device rd;
    for (auto& c : b) c = static_cast<char>(rd());
  }
  b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string hex = crypto::HexLower(b);
  for (size_t at : {8, 13, 18, 23}) hex.insert(at, 1, '-');
  return hex;
}

bool IsID(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (text[i] == '-')) return false;
    if (!dash && core::HexDigitValue(text[i]) < 0) return false;
  }
  return true;
}

}  // namespace model

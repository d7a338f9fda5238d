// The control stream's encryption. Login and LoginResp go in the clear; from
// a good LoginResp on, each direction is AES-128-CFB (128-bit feedback) under
// a key derived from the server's shared token, with its own random IV sent in
// the clear before its first encrypted byte, and one cipher state for the life
// of the stream.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "connecttunnel/messages.h"
#include "core/error.h"

namespace connecttunnel {

inline constexpr size_t kCipherKeyBytes = 16;
inline constexpr size_t kCipherIvBytes = 16;

// PBKDF2-HMAC-SHA1 of the token with salt "frp", 64 rounds, 16 bytes.
std::string ControlKey(std::string_view token);

// One direction's AES-128-CFB128 state: bytes may be fed in any pieces.
class CfbCipher {
 public:
  enum class Mode { kEncrypt, kDecrypt };
  static core::Result<CfbCipher> Make(std::string_view key, std::string_view iv, Mode mode);
  CfbCipher(CfbCipher&&) noexcept;
  CfbCipher& operator=(CfbCipher&&) noexcept;
  ~CfbCipher();

  std::string Apply(std::string_view bytes);

 private:
  struct Ctx;
  explicit CfbCipher(std::unique_ptr<Ctx> ctx);
  std::unique_ptr<Ctx> ctx_;
};

// Reads frames off the control stream, plain until StartDecrypting.
class ControlReader {
 public:
  void Feed(std::string_view raw);
  core::Result<std::optional<Frame>> Next();
  // The bytes after the last frame read are the peer's IV, then cipher text.
  void StartDecrypting(std::string key);
  size_t Buffered() const { return frames_.Buffered() + iv_.size(); }

 private:
  FrameDecoder frames_;
  std::optional<std::string> key_;  // set while the IV is still arriving
  std::string iv_;
  std::optional<CfbCipher> cipher_;
  std::optional<core::Error> failed_;
};

// Writes frames onto the control stream, plain until StartEncrypting.
class ControlWriter {
 public:
  // A fresh random IV; the next frame written carries it in front.
  core::Result<void> StartEncrypting(std::string_view key);
  std::string Write(const Frame& f);

 private:
  std::string pendingIv_;
  std::optional<CfbCipher> cipher_;
};

}  // namespace connecttunnel

/*
 * Derives the control-stream key from a token and encrypts the control stream with AES-128 in CFB
 * mode. ControlWriter sends a random IV before its first ciphertext. ControlReader collects that
 * IV from the incoming bytes, then decrypts everything after it into its frame decoder.
 * StartDecrypting and StartEncrypting belong at the switch point, after the last plain frame.
 */
#include "connecttunnel/control_cipher.h"

#include <openssl/evp.h>

#include <climits>

#include "crypto/primitives.h"

namespace connecttunnel {

std::string ControlKey(std::string_view token) {
  unsigned char key[kCipherKeyBytes];
  static constexpr unsigned char kSalt[] = {'f', 'r', 'p'};
  // An empty password is valid PBKDF2; OpenSSL only wants a pointer.
  const char* pass = token.empty() ? "" : token.data();
  // PBKDF2 with HMAC-SHA1, 64 iterations and a fixed three-byte salt, producing kCipherKeyBytes;
  // on failure an empty string is returned, which Make then refuses for its size.
  if (PKCS5_PBKDF2_HMAC(pass, int(token.size()), kSalt, sizeof kSalt, 64, EVP_sha1(), sizeof key, key) != 1) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(key), sizeof key);
}

struct CfbCipher::Ctx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~Ctx() { EVP_CIPHER_CTX_free(ctx); }
};

CfbCipher::CfbCipher(std::unique_ptr<Ctx> ctx) : ctx_(std::move(ctx)) {}
CfbCipher::CfbCipher(CfbCipher&&) noexcept = default;
CfbCipher& CfbCipher::operator=(CfbCipher&&) noexcept = default;
CfbCipher::~CfbCipher() = default;

core::Result<CfbCipher> CfbCipher::Make(std::string_view key, std::string_view iv, Mode mode) {
  if (key.size() != kCipherKeyBytes || iv.size() != kCipherIvBytes) return core::Fail("cipher key or IV has the wrong size");
  auto ctx = std::make_unique<Ctx>();
  // A null context from a failed allocation is reported the same way as a failed init.
  if (!ctx->ctx || EVP_CipherInit_ex(ctx->ctx, EVP_aes_128_cfb128(), nullptr,
                                     reinterpret_cast<const unsigned char*>(key.data()),
                                     reinterpret_cast<const unsigned char*>(iv.data()),
                                     mode == Mode::kEncrypt ? 1 : 0) != 1) {
    return core::Fail("cipher set-up failed");
  }
  return CfbCipher(std::move(ctx));
}

std::string CfbCipher::Apply(std::string_view bytes) {
  std::string out(bytes.size(), '\0');
  size_t done = 0;
  // CFB is a stream mode: the output is as long as the input, and the state
  // (the position within the feedback block) carries over between calls.
  while (done < bytes.size()) {
    // EVP takes an int length, so large inputs are passed in pieces no longer than INT_MAX / 2.
    int piece = int(std::min<size_t>(bytes.size() - done, INT_MAX / 2));
    int n = 0;
    EVP_CipherUpdate(ctx_->ctx, reinterpret_cast<unsigned char*>(out.data() + done), &n,
                     reinterpret_cast<const unsigned char*>(bytes.data() + done), piece);
    done += size_t(piece);
  }
  return out;
}

void ControlReader::Feed(std::string_view raw) {
  if (failed_) return;
  if (key_) {
    // The IV may arrive split across reads: if 6 IV bytes are still missing and 30 bytes arrive, 6
    // complete the IV and the other 24 are decrypted.
    size_t take = std::min(kCipherIvBytes - iv_.size(), raw.size());
    iv_.append(raw.substr(0, take));
    raw.remove_prefix(take);
    if (iv_.size() < kCipherIvBytes) return;
    auto made = CfbCipher::Make(*key_, iv_, CfbCipher::Mode::kDecrypt);
    // The key is dropped once used, so later Feeds skip this block and go straight to decryption.
    key_.reset();
    iv_.clear();
    if (!made) {
      // A failed set-up sticks: later Feeds are ignored and Next reports this error every time.
      failed_ = std::move(made.error());
      return;
    }
    cipher_ = std::move(*made);
  }
  if (cipher_) {
    frames_.Feed(cipher_->Apply(raw));
  } else {
    frames_.Feed(raw);
  }
}

core::Result<std::optional<Frame>> ControlReader::Next() {
  if (failed_) return std::unexpected(*failed_);
  return frames_.Next();
}

void ControlReader::StartDecrypting(std::string key) {
  // Bytes already buffered past the last plain frame are ciphertext starting with the IV, so they
  // are taken back and fed through the decrypting path.
  std::string rest = frames_.TakeRest();
  key_ = std::move(key);
  Feed(rest);
}

core::Result<void> ControlWriter::StartEncrypting(std::string_view key) {
  auto iv = crypto::RandomBytes(kCipherIvBytes);
  if (!iv) return std::unexpected(std::move(iv.error()));
  auto made = CfbCipher::Make(key, *iv, CfbCipher::Mode::kEncrypt);
  if (!made) return std::unexpected(std::move(made.error()));
  cipher_ = std::move(*made);
  pendingIv_ = std::move(*iv);
  return {};
}

std::string ControlWriter::Write(const Frame& f) {
  std::string plain = EncodeFrame(f);
  if (!cipher_) return plain;
  // The IV goes only in front of the first frame written after StartEncrypting; later writes carry
  // ciphertext alone.
  std::string out = std::move(pendingIv_);
  pendingIv_.clear();
  out += cipher_->Apply(plain);
  return out;
}

}  // namespace connecttunnel

/*
 * Thin wrappers over OpenSSL for P-256 keys held as raw bytes. Every OpenSSL object lives in a
 * unique_ptr with its own free function, so any early return releases what was allocated. A
 * private scalar is range-checked and turned into its public point by P256PublicKey. privateKeyOf
 * then hands scalar and point to makeKey, which rebuilds a full EVP key for ECDH and ES256
 * signing. A peer's public key goes through makeKey alone, which runs OpenSSL's public-key check
 * before the key is used. HKDF and AES-GCM stand apart and take their byte inputs directly.
 */
#include "crypto/p256.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <array>
#include <memory>

namespace crypto {
namespace {

// OpenSSL's name for the same curve that NID_X9_62_prime256v1 selects in P256PublicKey.
constexpr char kGroupName[] = "prime256v1";

// Binds the free function at compile time, so each smart pointer holds only the raw pointer. Bn
// uses BN_clear_free, which wipes a BIGNUM before freeing it; that matters because Bn holds
// private scalars.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using Bn = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;
using Group = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP, EC_GROUP_free>>;
using Point = std::unique_ptr<EC_POINT, Deleter<EC_POINT, EC_POINT_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using Sig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;
using Kdf = std::unique_ptr<EVP_KDF, Deleter<EVP_KDF, EVP_KDF_free>>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX, EVP_KDF_CTX_free>>;

// A view of the same bytes, not a copy. The data need not be NUL-terminated, so every caller also
// passes a size.
const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// A key from raw parts: the private scalar (optional) and the public point.
core::Result<PKey> makeKey(std::string_view privateKey, std::string_view publicKey) {
  ParamBld bld(OSSL_PARAM_BLD_new());
  Bn priv;
  // A length of 0 for the group name tells OpenSSL to measure the C string itself.
  if (!bld || !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, kGroupName, 0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, publicKey.data(), publicKey.size())) {
    return core::Fail("cannot build P-256 key parameters");
  }
  // An empty private key builds a public-only key; the selection below follows the same choice.
  if (!privateKey.empty()) {
    // Reads the scalar as a big-endian unsigned integer. priv is declared before the builder's
    // params are made, so it lives until to_param has used it.
    priv.reset(BN_bin2bn(bytes(privateKey), int(privateKey.size()), nullptr));
    if (!priv || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get())) {
      return core::Fail("cannot build P-256 key parameters");
    }
  }
  Params params(OSSL_PARAM_BLD_to_param(bld.get()));
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* raw = nullptr;
  int selection = privateKey.empty() ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, selection, params.get()) != 1) {
    return core::Fail("invalid P-256 key");
  }
  // From here the PKey owns the key created by fromdata.
  PKey key(raw);
  // fromdata takes the point as given; an off-curve point must not reach ECDH.
  PKeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  // The check runs on key pairs too. A scalar paired with a point that is not its own would not be
  // caught here; privateKeyOf avoids that by deriving the point from the scalar.
  if (!check || EVP_PKEY_public_check(check.get()) != 1) return core::Fail("invalid P-256 public key");
  return key;
}

// Derives the point first because makeKey needs one. P256PublicKey's size and range checks
// therefore guard signing and ECDH too, and its error is passed through unchanged.
core::Result<PKey> privateKeyOf(std::string_view privateKey) {
  auto pub = P256PublicKey(privateKey);
  if (!pub) return std::unexpected(std::move(pub.error()));
  return makeKey(privateKey, *pub);
}

}  // namespace

core::Result<P256KeyPair> GenerateP256KeyPair() {
  PKey key(EVP_EC_gen(kGroupName));
  if (!key) return core::Fail("cannot generate P-256 key");
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) {
    return core::Fail("cannot read P-256 private key");
  }
  Bn priv(raw);
  P256KeyPair pair;
  // BN_bn2binpad left-pads to 32 bytes, so a scalar with leading zero bytes still fills the field.
  // It returns -1 if the number does not fit.
  pair.privateKey.assign(kP256PrivateKeySize, '\0');
  if (BN_bn2binpad(priv.get(), reinterpret_cast<unsigned char*>(pair.privateKey.data()), int(kP256PrivateKeySize)) !=
      int(kP256PrivateKeySize)) {
    return core::Fail("cannot read P-256 private key");
  }
  // The public key is re-derived from the scalar, so it comes out in the same 65-byte uncompressed
  // form P256PublicKey always produces.
  auto pub = P256PublicKey(pair.privateKey);
  if (!pub) return std::unexpected(std::move(pub.error()));
  pair.publicKey = std::move(*pub);
  return pair;
}

core::Result<std::string> P256PublicKey(std::string_view privateKey) {
  if (privateKey.size() != kP256PrivateKeySize) return core::Fail("P-256 private key must be 32 bytes");
  Group group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  Bn priv(BN_bin2bn(bytes(privateKey), int(privateKey.size()), nullptr));
  if (!group || !priv) return core::Fail("cannot load P-256 private key");
  // Valid scalars run from 1 to the group order minus one. 32 bytes of 0xFF lie above the order
  // and fail here.
  if (BN_is_zero(priv.get()) || BN_cmp(priv.get(), EC_GROUP_get0_order(group.get())) >= 0) {
    return core::Fail("P-256 private key out of range");
  }
  Point pub(EC_POINT_new(group.get()));
  std::string out(kP256PublicKeySize, '\0');
  // With the point and scalar pair left null, EC_POINT_mul computes scalar times the generator.
  // point2oct returns the number of bytes written, which must be exactly 65.
  if (!pub || EC_POINT_mul(group.get(), pub.get(), priv.get(), nullptr, nullptr, nullptr) != 1 ||
      EC_POINT_point2oct(group.get(), pub.get(), POINT_CONVERSION_UNCOMPRESSED,
                         reinterpret_cast<unsigned char*>(out.data()), out.size(), nullptr) != kP256PublicKeySize) {
    return core::Fail("cannot derive P-256 public key");
  }
  return out;
}

core::Result<std::string> P256SharedSecret(std::string_view privateKey, std::string_view peerPublicKey) {
  // Only the uncompressed form is accepted. A 33-byte compressed point, or a wrong prefix byte,
  // fails here before OpenSSL sees it.
  if (peerPublicKey.size() != kP256PublicKeySize || peerPublicKey[0] != 0x04) {
    return core::Fail("P-256 public key must be a 65-byte uncompressed point");
  }
  auto own = privateKeyOf(privateKey);
  if (!own) return std::unexpected(std::move(own.error()));
  auto peer = makeKey({}, peerPublicKey);
  if (!peer) return std::unexpected(std::move(peer.error()));
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own->get(), nullptr));
  // The first derive call with a null buffer only reports the needed length; the second call fills
  // the buffer and may shorten len.
  size_t len = 0;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer->get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &len) != 1) {
    return core::Fail("ECDH failed");
  }
  std::string out(len, '\0');
  if (EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len) != 1) {
    return core::Fail("ECDH failed");
  }
  out.resize(len);
  return out;
}

core::Result<std::string> SignES256(std::string_view privateKey, std::string_view message) {
  auto key = privateKeyOf(privateKey);
  if (!key) return std::unexpected(std::move(key.error()));
  MdCtx ctx(EVP_MD_CTX_new());
  size_t len = 0;
  // Signing with a null buffer gives the largest DER size. The real signature can be shorter,
  // because DER integers drop leading zero bytes, so len is updated by the second call.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key->get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, bytes(message), message.size()) != 1) {
    return core::Fail("ES256 signing failed");
  }
  std::string der(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(der.data()), &len, bytes(message), message.size()) !=
      1) {
    return core::Fail("ES256 signing failed");
  }
  const unsigned char* p = bytes(der);
  // Parses the DER sequence to recover the two integers r and s. d2i advances p past what it read.
  Sig sig(d2i_ECDSA_SIG(nullptr, &p, long(len)));
  if (!sig) return core::Fail("ES256 signing failed");
  std::string out(64, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // r and s are each left-padded to 32 bytes, so a 31-byte r gets one leading zero and the output
  // is always 64 bytes.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), o, 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), o + 32, 32) != 32) {
    return core::Fail("ES256 signing failed");
  }
  return out;
}

core::Result<std::string> HkdfSha256(std::string_view salt, std::string_view ikm, std::string_view info,
                                     size_t length) {
  Kdf kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return core::Fail("HKDF unavailable");
  KdfCtx ctx(EVP_KDF_CTX_new(kdf.get()));
  // A writable array, because the parameter constructor takes char*. A length of 0 makes OpenSSL
  // use the string's own length.
  char digest[] = "SHA256";
  std::array<OSSL_PARAM, 5> params = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(ikm.data()), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  std::string out(length, '\0');
  // The parameters go straight to derive, so the context is configured and used in one call. RFC
  // 5869 limits output to 255 hash lengths (8160 bytes), and longer requests fail here.
  if (!ctx || EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), length, params.data()) != 1) {
    return core::Fail("HKDF failed");
  }
  return out;
}

core::Result<std::string> Aes128GcmSeal(std::string_view key, std::string_view nonce, std::string_view plaintext) {
  if (key.size() != 16 || nonce.size() != 12) return core::Fail("AES-128-GCM needs a 16-byte key and a 12-byte nonce");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // GCM cipher text is as long as the plaintext, and the 16-byte tag is written right after it at
  // o + plaintext.size(). In GCM, Final adds no bytes, so tail does not shift the tag.
  std::string out(plaintext.size() + 16, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  int tail = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, bytes(key), bytes(nonce)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), o, &len, bytes(plaintext), int(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), o + len, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, o + plaintext.size()) != 1) {
    return core::Fail("AES-128-GCM encryption failed");
  }
  return out;
}

}  // namespace crypto

// A real S3-compatible server for tests: tests/peers/s3_server.js (s3rver)
// on 127.0.0.1 on a free port, checking request signatures, with its
// objects kept as files under `dir`; stopped when this object goes.
//
//   testsupport::S3Server s3(dir);
//   storage::R2Settings s{.endpoint = s3.Endpoint(), .accessKey = "S3RVER", ...};
//   std::string stored = s3.StoredObject("photos/t/u-original.jpg");   // read by the server's own files
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/node_peer.h"

namespace testsupport {

class S3Server {
 public:
  static constexpr const char* kAccessKey = "S3RVER";
  static constexpr const char* kSecretKey = "S3RVER";
  static constexpr const char* kBucket = "wanderkin-test";

  explicit S3Server(const std::filesystem::path& dir);
  S3Server(const S3Server&) = delete;
  S3Server& operator=(const S3Server&) = delete;

  bool Ok() const { return peer_ && peer_->Ok(); }
  std::string Endpoint() const { return "http://127.0.0.1:" + std::to_string(peer_ ? peer_->Port() : 0); }
  // The bytes the server holds for `key`, read from its files; nullopt when none.
  std::optional<std::string> StoredObject(const std::string& key) const;
  // The Content-Type the server recorded for `key`; empty when none.
  std::string StoredContentType(const std::string& key) const;

 private:
  std::filesystem::path dir_;
  std::optional<NodePeer> peer_;
};

}  // namespace testsupport

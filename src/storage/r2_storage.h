// Media in an S3-compatible bucket (Cloudflare R2 unless an endpoint is
// configured), spoken to over HTTPS with AWS Signature Version 4. Bodies
// stream both ways; nothing holds a whole object.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "storage/storage.h"

namespace storage {

struct R2Settings {
  std::string endpoint;   // base address, e.g. "http://127.0.0.1:4568"; empty: the account's R2 endpoint
  std::string accountID;  // R2 account, for the default endpoint
  std::string accessKey;  // empty: the store is not configured
  std::string secretKey;
  std::string bucket;
  std::string publicURL;
  std::string region = "auto";
  // Limits that fit a member waiting on a photo: a store that does not take
  // the connection, or a transfer that moves nothing for this long, is
  // unavailable (kUnavailable). Uploads send large bodies that the store may
  // take its time to acknowledge, so they may stall longer.
  std::chrono::seconds connectTimeout{3};
  std::chrono::seconds stallTimeout{5};
  std::chrono::seconds uploadStallTimeout{60};
  // Keys asked for per listing page (the bucket's cap is 1000).
  int listPageSize = 1000;
};

class R2Storage final : public Storage {
 public:
  explicit R2Storage(R2Settings s);
  // From the configuration: S3Endpoint, R2AccountID, S3AccessKey,
  // S3SecretKey, S3Bucket, R2PublicURL. Without an access key it logs
  // "storage credentials not configured, storage disabled".
  static R2Storage FromConfig(const config::Config& cfg);

  core::Result<void> Delete(std::string_view key) override;
  core::Result<std::unique_ptr<Object>> Get(std::string_view key, const std::optional<RangeAsk>& range = {}) override;
  // ListObjectsV2, a page at a time.
  core::Result<void> List(std::string_view prefix, const ListVisitor& visit) override;
  // publicURL + "/" + key, no other normalisation.
  std::string PublicURL(std::string_view key) const override;
  core::Result<void> Upload(std::string_view key, Reader& body, std::string_view contentType) override;

  // The object's address: path-style at a configured endpoint, virtual-host
  // style at the account's R2 endpoint.
  std::string ObjectURL(std::string_view key) const;
  // The bucket's own address (listings), the same way.
  std::string BucketURL() const;
  bool Configured() const { return !s_.accessKey.empty(); }

 private:
  // The object's size (HEAD); nullopt when it cannot be learnt.
  std::optional<uint64_t> size(std::string_view key) const;

  R2Settings s_;
};

}  // namespace storage

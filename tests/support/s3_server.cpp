/*
 * Starts the s3 node peer over a folder of its own and reads what it stored straight from that
 * folder. StoredObject and StoredContentType map a key onto the server's file layout through
 * objectFile, then read either the object's bytes or its JSON metadata, so a test checks what was
 * stored without going through the S3 API.
 */
#include "support/s3_server.h"

#include <boost/json/parse.hpp>
#include <fstream>
#include <sstream>

namespace testsupport {
namespace {

std::optional<std::string> readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Where s3rver keeps an object's files: the key's folders, then
// "<name>._S3rver_<what>".
std::filesystem::path objectFile(const std::filesystem::path& root, const std::string& key, const std::string& what) {
  std::filesystem::path p = root / S3Server::kBucket;
  // For "photos/t/u-original.jpg" this gives
  // <dir>/wanderkin-test/photos/t/u-original.jpg._S3rver_object; a key without a slash sits
  // directly in the bucket folder.
  size_t slash = key.rfind('/');
  if (slash != std::string::npos) p /= key.substr(0, slash);
  return p / (key.substr(slash == std::string::npos ? 0 : slash + 1) + "._S3rver_" + what);
}

}  // namespace

S3Server::S3Server(const std::filesystem::path& dir) : dir_(dir / "s3") {
  std::filesystem::create_directories(dir_);
  // s3rver seals its listings' continuation tokens with DES, which OpenSSL 3
  // keeps in its legacy provider.
  peer_.emplace("s3_server.js", std::vector<std::string>{"--dir", dir_.string(), "--bucket", kBucket}, "s3rver",
                std::vector<std::string>{"--openssl-legacy-provider"});
}

std::optional<std::string> S3Server::StoredObject(const std::string& key) const {
  return readFile(objectFile(dir_, key, "object"));
}

std::string S3Server::StoredContentType(const std::string& key) const {
  auto meta = readFile(objectFile(dir_, key, "metadata.json"));
  if (!meta) return "";
  boost::system::error_code ec;
  auto v = boost::json::parse(*meta, ec);
  // A missing file, unparsable JSON or a content-type that is not a string all give "".
  if (ec || !v.is_object()) return "";
  const auto* t = v.as_object().if_contains("content-type");
  return t && t->is_string() ? std::string(t->as_string()) : "";
}

}  // namespace testsupport

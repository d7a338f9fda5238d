/*
 * Makes each call to the hub in the same order of steps. A Call is built and handed to send, which
 * turns it into one fetch::Request with a deadline counted from the moment of the call and a 64
 * KiB answer cap. The reply status is checked next, and decodeObject then parses the body into one
 * JSON object. An AnswerReader reads the members, and its Check turns a member of the wrong type
 * into the error. Last come each call's own presence and range checks. Error texts carry status
 * numbers or fixed wording, never the token or codes sent.
 */
#include "hub/hub.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "core/json_text.h"
#include "core/text.h"
#include "service/answer_reader.h"

namespace hub {
namespace {

namespace json = boost::json;

// Only the number goes into the text, never the answer body.
core::Error unexpectedStatus(int status) { return core::Error(fmt::format("unexpected status {}", status)); }

// The cast to unsigned char keeps bytes 0x80 and above from reading as negative, so only C0
// controls and DEL count. CR and LF are among them.
bool holdsControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f; });
}

// The credential line; a token that would break the header is refused
// without being named.
core::Result<std::string> bearer(std::string_view backendToken) {
  // This refuses the token before anything is sent. The message does not quote the token.
  if (holdsControl(backendToken)) return core::Fail("backend token holds a control character");
  return fmt::format("Authorization: Bearer {}", backendToken);
}

// The method defaults to POST. path is a view, which holds up because send uses it at once.
// credentials travel apart from the ordinary headers.
struct Call {
  std::string_view method = "POST";
  std::string_view path;
  std::string body;
  std::vector<std::string> headers;
  std::vector<std::string> credentials;
};

// The base URL and path are joined as plain text with no slash added or removed. The deadline is
// now plus hub.timeout and covers the whole exchange. The stop token lets another thread end a
// call in flight.
core::Result<fetch::Reply> send(const Endpoint& hub, Call call) {
  fetch::Request request{.url = hub.baseURL + std::string(call.path),
                         .method = std::string(call.method),
                         .body = std::move(call.body),
                         .headers = std::move(call.headers),
                         .credentials = std::move(call.credentials),
                         .deadline = std::chrono::steady_clock::now() + hub.timeout,
                         .configured = true,
                         .stop = hub.stop};
  return fetch::Fetch(std::move(request), hub.rule, kMaxAnswerBytes);
}

// Serialises the object and labels it as JSON. Passing credentials is optional.
core::Result<fetch::Reply> postJSON(const Endpoint& hub, std::string_view path, const json::object& body,
                                    std::vector<std::string> credentials = {}) {
  return send(hub, {.path = path,
                    .body = core::WriteJSON(body),
                    .headers = {"Content-Type: application/json"},
                    .credentials = std::move(credentials)});
}

// The answer as one JSON object (null reads as an empty one).
core::Result<json::object> decodeObject(std::string_view body) {
  // A parse failure passes through as it stands. A null answer becomes an empty object, so the
  // later presence checks report the fields as missing.
  auto doc = service::ParseAnswer(body);
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (doc->is_null()) return json::object();
  if (!doc->is_object()) return core::Fail("cannot decode answer: not a JSON object");
  return std::move(doc->get_object());
}

}  // namespace

// Only 200 counts as success. Any other status becomes "unexpected status N" before the body is
// looked at.
core::Result<DeviceAuth> StartDeviceAuth(const Endpoint& hub, std::string_view serverID, std::string_view name) {
  auto reply = postJSON(hub, kDeviceAuthStartPath, {{"server_id", serverID}, {"name", name}});
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->status != 200) return std::unexpected(unexpectedStatus(reply->status));
  auto o = decodeObject(reply->body);
  if (!o) return std::unexpected(std::move(o.error()));
  // An absent member comes back empty or 0. A member of the wrong type is recorded, and Check
  // reports it after all of them have been read.
  service::AnswerReader r;
  DeviceAuth out{.deviceCode = r.Text(*o, "device_code"),
                 .userCode = r.Text(*o, "user_code"),
                 .verificationURI = r.Text(*o, "verification_uri"),
                 .expiresIn = r.Integer(*o, "expires_in"),
                 .interval = r.Integer(*o, "interval")};
  if (auto ok = r.Check(); !ok) return std::unexpected(std::move(ok.error()));
  // userCode, expiresIn and interval are not required here. Only these two members are.
  if (out.deviceCode.empty() || out.verificationURI.empty()) {
    return core::Fail("response missing device_code or verification_uri");
  }
  return out;
}

// Follows the same steps as StartDeviceAuth, with the device code as the only member sent.
core::Result<DeviceAuthPoll> PollDeviceAuth(const Endpoint& hub, std::string_view deviceCode) {
  auto reply = postJSON(hub, kDeviceAuthPollPath, {{"device_code", deviceCode}});
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->status != 200) return std::unexpected(unexpectedStatus(reply->status));
  auto o = decodeObject(reply->body);
  if (!o) return std::unexpected(std::move(o.error()));
  service::AnswerReader r;
  DeviceAuthPoll out{.status = r.Text(*o, "status"),
                     .ownerEmail = r.Text(*o, "owner_email"),
                     .backendToken = r.Text(*o, "backend_token")};
  if (auto ok = r.Check(); !ok) return std::unexpected(std::move(ok.error()));
  // It is sent back as a header line later: one that could end the line is no token.
  if (holdsControl(out.backendToken)) return core::Fail("cannot decode answer: backend_token holds a control character");
  // The owner email and token may be empty, but the status may not.
  if (out.status.empty()) return core::Fail("response missing status");
  return out;
}

// The credential is built first, so a token that would break a header ends the call before any
// request.
core::Result<Tunnel> ProvisionTunnel(const Endpoint& hub, std::string_view backendToken) {
  auto credential = bearer(backendToken);
  if (!credential) return std::unexpected(std::move(credential.error()));
  // No body, and none of the form type curl would name for one.
  auto reply = send(hub, {.path = kProvisionPath, .headers = {"Content-Type:"}, .credentials = {*credential}});
  if (!reply) return std::unexpected(std::move(reply.error()));
  // A 503 gets a fixed explanatory text of its own instead of the generic status error.
  if (reply->status == 503) return core::Fail(std::string(kNoTunnelConfigured));
  if (reply->status != 200) return std::unexpected(unexpectedStatus(reply->status));
  auto o = decodeObject(reply->body);
  if (!o) return std::unexpected(std::move(o.error()));
  service::AnswerReader r;
  Tunnel out{.subdomain = r.Text(*o, "subdomain"),
             .tunnelToken = r.Text(*o, "tunnel_token"),
             .serverAddr = r.Text(*o, "server_addr"),
             .publicURL = r.Text(*o, "public_url"),
             .transport = r.Text(*o, "transport")};
  // The port is read as a 64-bit integer so that its range is checked before narrowing. 70000 is
  // refused instead of being cut down to some other int.
  std::int64_t port = r.Integer(*o, "server_port");
  if (auto ok = r.Check(); !ok) return std::unexpected(std::move(ok.error()));
  if (port < 0 || port > 65535) return core::Fail("cannot decode answer: server_port is not a port number");
  out.serverPort = static_cast<int>(port);
  // A port of 0 is read as missing. transport is the only optional member.
  if (out.subdomain.empty() || out.tunnelToken.empty() || out.serverAddr.empty() || out.publicURL.empty() ||
      out.serverPort == 0) {
    return core::Fail("provision response missing required fields");
  }
  return out;
}

// offerJSON is placed into the body text verbatim, without parsing, so the caller must hand over a
// valid JSON value.
core::Result<void> PublishOwnerOffer(const Endpoint& hub, std::string_view backendToken, std::string_view offerJSON) {
  auto credential = bearer(backendToken);
  if (!credential) return std::unexpected(std::move(credential.error()));
  auto reply = send(hub, {.path = kPairingOfferPath,
                          .body = fmt::format(R"({{"offer":{}}})", offerJSON),
                          .headers = {"Content-Type: application/json"},
                          .credentials = {*credential}});
  if (!reply) return std::unexpected(std::move(reply.error()));
  // Only 200 is success, so a 201 Created is an error too.
  if (reply->status != 200) return std::unexpected(unexpectedStatus(reply->status));
  return {};
}

// A GET with no body or credentials.
core::Result<std::string> LatestVersion(const Endpoint& hub) {
  auto reply = send(hub, {.method = "GET", .path = kVersionPath});
  if (!reply) return std::unexpected(std::move(reply.error()));
  // This error names the reason phrase, not the number. A status with no phrase, such as 599,
  // leaves the text "unexpected status " with a trailing blank.
  if (reply->status != 200) return core::Fail(fmt::format("unexpected status {}", StatusText(reply->status)));
  auto o = decodeObject(reply->body);
  if (!o) return std::unexpected(std::move(o.error()));
  service::AnswerReader r;
  std::string version = r.Text(*o, "version");
  if (auto ok = r.Check(); !ok) return std::unexpected(std::move(ok.error()));
  // An absent version reads as empty, and surrounding whitespace is dropped, so " v0.5.0 " gives
  // "v0.5.0".
  return std::string(core::TrimSpace(version));
}

// The table must stay sorted by ascending code for the binary search below.
std::string_view StatusText(int status) {
  static constexpr std::pair<int, std::string_view> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Request Entity Too Large"},
      {414, "Request URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Requested Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // lower_bound finds the first entry not below the status. The code must match it exactly: 299
  // lands on 300, and -1 lands on 100, so both give empty.
  auto it = std::lower_bound(std::begin(kPhrases), std::end(kPhrases), status,
                             [](const auto& entry, int code) { return entry.first < code; });
  return it != std::end(kPhrases) && it->first == status ? it->second : std::string_view();
}

}  // namespace hub

/*
 * Implements the case-insensitive header list and Context's request and response sides. The
 * constructor splits the target once into path_, rawQuery_ and segments_, and rawQuery_ is a view
 * into req_.target. The request readers (Query, Param, Cookie, Body and JSONBody) look only at
 * req_ and these parsed parts. Send, RawJSON, Stream and NoContent fill resp_ and return success,
 * so a handler can return their result directly, and Next hands the context back to the router for
 * the next entry.
 */
#include "http/context.h"

#include "core/json_text.h"
#include "core/text.h"

#include "http/json.h"
#include "http/router.h"
#include "http/url.h"

namespace http {

// The first match wins. An absent header and one with an empty value both give an empty view,
// which points into items_ and becomes invalid after a later Set or Add.
std::string_view Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : items_) {
    if (core::EqualFoldASCII(k, name)) return v;
  }
  return {};
}

// Only the first matching entry is replaced; duplicates added through Add stay.
void Headers::Set(std::string_view name, std::string value) {
  for (auto& [k, v] : items_) {
    if (core::EqualFoldASCII(k, name)) {
      v = std::move(value);
      return;
    }
  }
  items_.emplace_back(std::string(name), std::move(value));
}

// Always appends, so repeated headers such as several Set-Cookie lines all survive.
void Headers::Add(std::string name, std::string value) { items_.emplace_back(std::move(name), std::move(value)); }

Context::Context(const Router& router, IncomingRequest request) : router_(router), req_(std::move(request)) {
  std::string_view target = req_.target;
  size_t q = target.find('?');
  path_ = std::string(target.substr(0, q));
  // A target of "?a=1" gives the path "/", and "x/y" becomes "/x/y".
  if (path_.empty() || path_.front() != '/') path_.insert(path_.begin(), '/');
  // Taken from req_.target rather than request, which has been moved from; the view stays valid as
  // long as req_ does.
  if (q != std::string_view::npos) rawQuery_ = std::string_view(req_.target).substr(q + 1);
  core::ForEachPathSegment(path_, [&](std::string_view seg) { segments_.push_back(seg); });
}

std::string Context::Query(std::string_view key) const {
  std::string value;
  // Returning false stops the walk, so the first occurrence wins: "?a=1&a=2" gives "1". Both "?a="
  // and a missing a give an empty string, and only HasQuery tells them apart.
  ForEachQueryParam(rawQuery_, [&](std::string_view k, std::string_view v) {
    if (k != key) return true;
    value = std::string(v);
    return false;
  });
  return value;
}

bool Context::HasQuery(std::string_view key) const {
  bool found = false;
  ForEachQueryParam(rawQuery_, [&](std::string_view k, std::string_view) {
    // found becomes true only on a key match, and the callback then returns false to stop; "?a&b"
    // with key "b" gives true.
    found = k == key;
    return !found;
  });
  return found;
}

std::optional<std::string> Context::Cookie(std::string_view name) const {
  std::string_view header = Header("Cookie");
  if (header.empty()) return std::nullopt;
  return FindCookie(header, name);
}

std::string Context::Param(std::string_view name) const {
  for (const auto& [k, v] : params_) {
    if (k == name) return PercentDecode(v, false);
  }
  return {};
}

core::Result<boost::json::object> Context::JSONBody() const {
  std::string_view type = Header("Content-Type");
  size_t semi = type.find(';');
  type = type.substr(0, semi);
  while (!type.empty() && type.back() == ' ') type.remove_suffix(1);
  // Parameters after ';' and trailing spaces are ignored, and case does not matter, so
  // "Application/JSON ; charset=utf-8" passes.
  if (!core::EqualFoldASCII(type, "application/json")) return core::HttpFail(400, "invalid request body");
  auto parsed = ParseJSON(Body());
  // A body that parses as a JSON array or number is refused here too.
  if (!parsed || !parsed->is_object()) return core::HttpFail(400, "invalid request body");
  return std::move(parsed->as_object());
}

std::string_view Context::Body() const {
  if (!req_.bodyFile) return req_.body;
  auto mapped = req_.bodyFile->Map();
  // A body that cannot be mapped reads as empty here, while Multipart passes the mapping error on.
  return mapped ? *mapped : std::string_view();
}

void Context::AttachBody(std::string body, std::shared_ptr<const BodyFile> file) {
  req_.body = std::move(body);
  req_.bodyFile = std::move(file);
}

core::Result<MultipartForm> Context::Multipart(const MultipartLimits& limits) const {
  std::string_view body = req_.body;
  if (req_.bodyFile) {
    auto mapped = req_.bodyFile->Map();
    if (!mapped) return core::Fail(std::move(mapped.error()));
    body = *mapped;
  }
  return ParseMultipart(Header("Content-Type"), body, limits);
}

void Context::SetCookie(const http::Cookie& cookie) { resp_.headers.Add("Set-Cookie", FormatSetCookie(cookie)); }

core::Result<void> Context::JSON(int status, const boost::json::value& value) { return RawJSON(status, WriteJSON(value)); }

core::Result<void> Context::RawJSON(int status, std::string json) {
  return Send(status, "application/json", std::move(json));
}

core::Result<void> Context::Send(int status, std::string contentType, std::string body) {
  resp_.status = status;
  // Set replaces any Content-Type set earlier, so the last call decides the type.
  resp_.headers.Set("Content-Type", std::move(contentType));
  resp_.body = std::move(body);
  return {};
}

core::Result<void> Context::Stream(int status, BodySource source) {
  resp_.status = status;
  resp_.body.clear();
  resp_.stream = std::move(source);
  return {};
}

core::Result<void> Context::NoContent(int status) {
  resp_.status = status;
  resp_.body.clear();
  return {};
}

// Resumes the router's walk of route entries from next_, using this same context.
core::Result<void> Context::Next() { return router_.next(*this); }

core::Result<void> WriteErrorBody(Context& c, int status, std::string_view message, std::string_view code,
                                  const boost::json::object* details) {
  // Built by hand: the message "not found" with the code "missing" gives {"error":"not
  // found","code":"missing"}, and any details members follow in their own order.
  std::string body = "{\"error\":";
  AppendJSONString(body, message);
  if (!code.empty()) {
    body += ",\"code\":";
    AppendJSONString(body, code);
  }
  if (details) {
    for (const auto& [key, value] : *details) {
      body += ',';
      AppendJSONString(body, key);
      body += ':';
      core::AppendJSON(body, value);
    }
  }
  body += '}';
  return c.RawJSON(status, std::move(body));
}

}  // namespace http

// Resolving a shared map link (a short link, a place page) to a position
// and a name. The link is member data: it is fetched under the outbound
// rule, redirects included, and only the start of the page is read.
//
//   auto link = service::ResolveMapLink("https://maps.app.goo.gl/abc", rule);
//   if (!link) ... link.error().Is(fetch::kRefused) ...   // an address inside a network
//   link->url; link->position; link->name;
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "fetch/outbound.h"

namespace service {

// The most of a page read; a longer one is cut there.
inline constexpr size_t kMapPageBytes = 200 << 10;

struct MapPosition {
  double lat = 0, lng = 0;
};

struct MapLink {
  std::string url;  // the final address, after redirects
  std::optional<MapPosition> position;
  std::optional<std::string> name;
};

// What a final address and the start of its page tell. Position, first
// found: "!3d<lat>!4d<lng>" in the address, the same in the page, the
// page's start-up data "APP_INITIALIZATION_STATE=[[[<lat>,<lng>", then
// "@<lat>,<lng>" in the address. Name: the segment after "/maps/place/" in
// the address ("+" as a blank, percent-decoded), else the page's title
// without a trailing " - Google Maps" when something else is left. The
// patterns are scanned by hand, each in one pass: the page is untrusted
// text, and a backtracking matcher could take very long on it.
MapLink ReadMapLink(std::string_view finalURL, std::string_view page);

// GETs the link (at most 5 redirects, `timeout` for all of it), reads at
// most kMapPageBytes of the page whatever its status, and reads it. A
// refusal of the rule keeps its kind (fetch::kRefused, fetch::kSchemeRefused).
core::Result<MapLink> ResolveMapLink(std::string_view url, const fetch::OutboundRule& rule,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace service

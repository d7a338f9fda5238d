#include <boost/json/object.hpp>

#include "areas/common/fields.h"
#include "areas/lookups/util_handler.h"
#include "fetch/outbound.h"
#include "service/map_links.h"

namespace areas::lookups {

core::Result<void> UtilHandler::ResolveURL(http::Context& c) const {
  std::string url = c.Query("url");
  if (url.empty()) return core::HttpFail(400, "url is required");
  if (auto r = CheckLength("url", url, Text::URL); !r) return r;
  auto link = service::ResolveMapLink(url, {.allowPrivate = cfg_.FetchAllowPrivate});
  if (!link) {
    // The link asked for something the server must not fetch: the member's
    // input, not a failure of the service behind it.
    if (link.error().Is(fetch::kSchemeRefused)) return core::HttpFail(400, "only http and https links can be resolved");
    if (link.error().Is(fetch::kRefused)) {
      return core::HttpFail(400, "this link points to an address inside a network and cannot be fetched");
    }
    return core::HttpFail(502, "failed to resolve URL", std::move(link.error()));
  }
  boost::json::object out{{"url", link->url}};
  if (link->position) {
    out["lat"] = link->position->lat;
    out["lng"] = link->position->lng;
  }
  if (link->name) out["name"] = *link->name;
  return c.JSON(200, out);
}

}  // namespace areas::lookups

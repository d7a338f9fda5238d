#include "areas/lookups/util_handler.h"

namespace areas::lookups {

core::Result<void> UtilHandler::SearchPlace(http::Context&) const { return core::HttpFail(501, "not built yet", core::Error("lookup not built yet")); }

core::Result<void> UtilHandler::SearchAccommodation(http::Context&) const { return core::HttpFail(501, "not built yet", core::Error("lookup not built yet")); }

core::Result<void> UtilHandler::SearchNearby(http::Context&) const { return core::HttpFail(501, "not built yet", core::Error("lookup not built yet")); }

}  // namespace areas::lookups

#include "areas/lookups/util_handler.h"

namespace areas::lookups {

core::Result<void> UtilHandler::DistanceMatrix(http::Context&) const { return core::HttpFail(501, "not built yet", core::Error("lookup not built yet")); }

core::Result<void> UtilHandler::TransitDirections(http::Context&) const { return core::HttpFail(501, "not built yet", core::Error("lookup not built yet")); }

}  // namespace areas::lookups

#include "areas/lookups/util_handler.h"

namespace areas::lookups {

core::Result<void> UtilHandler::ResolveURL(http::Context&) const { return core::HttpFail(501, "not built yet", core::Error("lookup not built yet")); }

}  // namespace areas::lookups

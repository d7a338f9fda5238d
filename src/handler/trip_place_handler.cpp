// Placeholder bodies until the endpoints are written.
#include "handler/trip_handler.h"

namespace handler {

// Every place method returns core::HttpFail(501, "not implemented") without reading the context,
// so the reorder route and the :placeId routes give the same answer whatever the path holds.
core::Result<void> TripHandler::ListPlaces(http::Context&) const { return core::HttpFail(501, "not implemented"); }
core::Result<void> TripHandler::AddPlace(http::Context&) const { return core::HttpFail(501, "not implemented"); }
core::Result<void> TripHandler::ReorderPlaces(http::Context&) const { return core::HttpFail(501, "not implemented"); }
core::Result<void> TripHandler::UpdatePlace(http::Context&) const { return core::HttpFail(501, "not implemented"); }
core::Result<void> TripHandler::DeletePlace(http::Context&) const { return core::HttpFail(501, "not implemented"); }

// TripSlotHandler holds only db_, which these methods never touch; all five slot routes answer 501
// before any :tripId or :slotId is read.
core::Result<void> TripSlotHandler::Create(http::Context&) const { return core::HttpFail(501, "not implemented"); }
core::Result<void> TripSlotHandler::List(http::Context&) const { return core::HttpFail(501, "not implemented"); }
core::Result<void> TripSlotHandler::Update(http::Context&) const { return core::HttpFail(501, "not implemented"); }
core::Result<void> TripSlotHandler::Delete(http::Context&) const { return core::HttpFail(501, "not implemented"); }
core::Result<void> TripSlotHandler::AddPlace(http::Context&) const { return core::HttpFail(501, "not implemented"); }

}  // namespace handler

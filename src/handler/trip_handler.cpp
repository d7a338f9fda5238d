// Placeholder bodies until the endpoints are written.
#include "handler/trip_handler.h"

namespace handler {

// Each trip method here ignores the context and db_ and returns core::HttpFail(501, "not
// implemented"), so every route bound to it in routes.cpp gets that answer for any input, valid id
// or not.
core::Result<void> TripHandler::List(http::Context&) const { return core::HttpFail(501, "not implemented"); }
core::Result<void> TripHandler::Create(http::Context&) const { return core::HttpFail(501, "not implemented"); }
core::Result<void> TripHandler::Get(http::Context&) const { return core::HttpFail(501, "not implemented"); }
core::Result<void> TripHandler::Update(http::Context&) const { return core::HttpFail(501, "not implemented"); }
core::Result<void> TripHandler::Delete(http::Context&) const { return core::HttpFail(501, "not implemented"); }
core::Result<void> TripHandler::ListMembers(http::Context&) const { return core::HttpFail(501, "not implemented"); }
core::Result<void> TripHandler::InviteMember(http::Context&) const { return core::HttpFail(501, "not implemented"); }
core::Result<void> TripHandler::RemoveMember(http::Context&) const { return core::HttpFail(501, "not implemented"); }

}  // namespace handler

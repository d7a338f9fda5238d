// Placeholder bodies until the endpoints are written.
#include "handler/group_handler.h"

namespace handler {

core::Result<void> GroupHandler::Create(http::Context&) const { return core::HttpFail(501, "not implemented"); }
core::Result<void> GroupHandler::List(http::Context&) const { return core::HttpFail(501, "not implemented"); }
core::Result<void> GroupHandler::Delete(http::Context&) const { return core::HttpFail(501, "not implemented"); }
core::Result<void> GroupHandler::ListMembers(http::Context&) const { return core::HttpFail(501, "not implemented"); }
core::Result<void> GroupHandler::AddMember(http::Context&) const { return core::HttpFail(501, "not implemented"); }
core::Result<void> GroupHandler::RemoveMember(http::Context&) const { return core::HttpFail(501, "not implemented"); }
core::Result<void> GroupHandler::ListMessages(http::Context&) const { return core::HttpFail(501, "not implemented"); }
core::Result<void> GroupHandler::CreateMessage(http::Context&) const { return core::HttpFail(501, "not implemented"); }

}  // namespace handler

#include "areas/inbox/inbox_handler.h"

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "areas/common/fields.h"
#include "logging/logger.h"
#include "middleware/auth.h"
#include "model/model.h"

namespace areas::inbox {
namespace {

constexpr std::string_view kNotFound = "inbox item not found";
constexpr std::string_view kOwned = "created_by = ? AND id = ?";

// Statuses that end processing and stamp processed_at.
bool terminal(std::string_view status) { return status == "done" || status == "failed"; }

// The caller's item with the id of the path; 404 for anyone else's.
core::Result<model::InboxItem> ownItem(const http::Context& c, const database::Handle& db) {
  auto id = IDParam(c, "id", kNotFound);
  if (!id) return std::unexpected(std::move(id.error()));
  std::string userID = middleware::UserID(c);
  if (userID.empty()) return core::HttpFail(404, std::string(kNotFound));
  auto item = model::First<model::InboxItem>(db, kOwned, {database::Value(userID), database::Value(*id)});
  if (!item) return core::HttpFail(404, std::string(kNotFound));
  return item;
}

}  // namespace

core::Result<void> InboxHandler::Create(http::Context& c) const {
  auto body = c.JSONBody();
  if (!body) return std::unexpected(std::move(body.error()));
  BodyFields f(*body);
  model::InboxItem item;
  item.URL = f.String("url").value_or("");
  item.Note = f.String("note").value_or("");
  item.Kind = f.String("kind").value_or("");
  if (!f.Valid()) return core::HttpFail(400, "invalid request body");
  if (item.URL.empty() && item.Note.empty()) return core::HttpFail(400, "url or note is required");
  if (item.Kind.empty()) item.Kind = "auto";
  item.CreatedBy = middleware::UserID(c);
  // A signed media link carries no user to own the item.
  if (item.CreatedBy.empty()) return core::HttpFail(401, "unauthorized");
  item.CreatedAt = now();
  if (auto r = model::Create(db_, item); !r) {
    logging::Error("failed to create inbox item", {{"error", r.error()}});
    return core::HttpFail(500, "failed to create inbox item");
  }
  return c.JSON(201, model::ToJSON(item));
}

core::Result<void> InboxHandler::List(http::Context& c) const {
  std::int64_t limit = QueryInt(c, "limit", 20);
  std::string userID = middleware::UserID(c), status = c.Query("status");
  std::vector<model::InboxItem> items;
  if (!userID.empty()) {
    // A negative limit is no limit.
    std::string tail = "ORDER BY created_at DESC" + PageClause(db_, 1, limit);
    auto found = status.empty()
                     ? model::Find<model::InboxItem>(db_, "created_by = ?", {userID}, tail)
                     : model::Find<model::InboxItem>(db_, "created_by = ? AND status = ?", {userID, status}, tail);
    if (!found) {
      logging::Error("failed to list inbox items", {{"error", found.error()}});
      return core::HttpFail(500, "failed to list inbox items");
    }
    items = std::move(*found);
  }
  return c.JSON(200, boost::json::object{{"data", model::ToJSONArray(items)}});
}

core::Result<void> InboxHandler::Update(http::Context& c) const {
  auto item = ownItem(c, db_);
  if (!item) return std::unexpected(std::move(item.error()));
  auto body = c.JSONBody();
  if (!body) return std::unexpected(std::move(body.error()));
  BodyFields f(*body);
  model::Assignments changes;
  if (auto status = f.String("status")) {
    if (terminal(*status)) changes.emplace_back("processed_at", now());
    changes.emplace_back("status", std::move(*status));
  }
  if (const auto* result = f.Raw("result"); result && !result->is_null()) {
    if (result->is_object()) {
      changes.emplace_back("result", result->get_object());
    } else {
      f.Spoil();
    }
  }
  if (!f.Valid()) return core::HttpFail(400, "invalid request body");
  if (!changes.empty()) {
    auto n = model::UpdateColumns(db_, *item, changes);
    if (!n) {
      logging::Error("failed to update inbox item", {{"error", n.error()}});
      return core::HttpFail(500, "failed to update inbox item");
    }
  }
  auto fresh = model::FindByID<model::InboxItem>(db_, item->ID);
  if (!fresh) return core::HttpFail(404, std::string(kNotFound));
  return c.JSON(200, model::ToJSON(*fresh));
}

core::Result<void> InboxHandler::Delete(http::Context& c) const {
  auto id = IDParam(c, "id", kNotFound);
  if (!id) return std::unexpected(std::move(id.error()));
  std::string userID = middleware::UserID(c);
  if (userID.empty()) return core::HttpFail(404, std::string(kNotFound));
  auto n = db_.Exec("DELETE FROM inbox_items WHERE created_by = ? AND id = ?", userID, *id);
  if (!n) {
    logging::Error("failed to delete inbox item", {{"error", n.error()}});
    return core::HttpFail(500, "failed to delete inbox item");
  }
  if (*n == 0) return core::HttpFail(404, std::string(kNotFound));
  return c.NoContent(204);
}

}  // namespace areas::inbox

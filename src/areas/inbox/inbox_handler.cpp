/*
 * Inbox handlers, each limited to the signed-in caller's items. Create checks the body fields and
 * stores the item with the clock's time. List reads the caller's items, and Update and Delete
 * resolve the path id only among the caller's own items, so anyone else's item looks missing.
 * Update re-reads the row after writing so the reply shows what was stored.
 */
#include "areas/inbox/inbox_handler.h"

#include <boost/json/object.hpp>
#include "areas/common/fields.h"
#include "areas/inbox/store.h"
#include "middleware/auth.h"
#include "model/model.h"

namespace areas::inbox {
namespace {

constexpr std::string_view kNotFound = "inbox item not found";

// Statuses that end processing and stamp processed_at.
bool terminal(std::string_view status) { return status == "done" || status == "failed"; }

// The caller's item with the id of the path; 404 for anyone else's.
core::Result<model::InboxItem> ownItem(const http::Context& c, const database::Handle& db) {
  // A malformed id is answered with the not-found text.
  auto id = IDParam(c, "id", kNotFound);
  if (!id) return std::unexpected(std::move(id.error()));
  std::string userID = middleware::UserID(c);
  // With no user, every lookup is a 404 rather than a 401.
  if (userID.empty()) return core::HttpFail(404, std::string(kNotFound));
  auto item = store::OwnItem(db, userID, *id);
  if (!item) return core::HttpFail(404, std::string(kNotFound));
  return item;
}

}  // namespace

core::Result<void> InboxHandler::Create(http::Context& c) const {
  auto body = c.JSONBody();
  if (!body) return std::unexpected(std::move(body.error()));
  // BodyFields gathers type errors; Check reports them once every field has been read. Absent
  // fields come back empty and default to "".
  BodyFields f(*body);
  model::InboxItem item;
  item.URL = f.String("url", Text::URL).value_or("");
  item.Note = f.String("note", Text::Note).value_or("");
  item.Kind = f.String("kind", Text::Line).value_or("");
  if (auto r = f.Check(); !r) return r;
  if (item.URL.empty() && item.Note.empty()) return core::HttpFail(400, "url or note is required");
  // The default kind is applied only after the url-or-note check.
  if (item.Kind.empty()) item.Kind = "auto";
  item.CreatedBy = middleware::UserID(c);
  // A signed media link carries no user to own the item.
  if (item.CreatedBy.empty()) return core::HttpFail(401, "unauthorized");
  item.CreatedAt = now();
  if (auto r = store::CreateItem(db_, item); !r) {
    return core::HttpFail(500, "failed to create inbox item", std::move(r.error()));
  }
  return c.JSON(201, model::ToJSON(item));
}

core::Result<void> InboxHandler::List(http::Context& c) const {
  // Twenty items unless the query gives a limit.
  std::int64_t limit = QueryInt(c, "limit", 20);
  std::string userID = middleware::UserID(c), status = c.Query("status");
  std::vector<model::InboxItem> items;
  // No user gives an empty list with 200, not an error.
  if (!userID.empty()) {
    auto found = store::OwnItems(db_, userID, status, limit);
    if (!found) return core::HttpFail(500, "failed to list inbox items", std::move(found.error()));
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
  if (auto status = f.String("status", Text::Line)) {
    // processed_at is set only for done or failed. Other statuses leave any existing stamp, so
    // returning to pending keeps it.
    if (terminal(*status)) changes.emplace_back("processed_at", now());
    changes.emplace_back("status", std::move(*status));
  }
  // result must be a JSON object; any other type fails the Check below.
  if (auto result = f.Object("result")) changes.emplace_back("result", std::move(*result));
  // Check runs before any write, so one bad field leaves the item unchanged.
  if (auto r = f.Check(); !r) return r;
  // An empty change set skips the write and just returns the current item.
  if (!changes.empty()) {
    auto n = store::UpdateItem(db_, *item, changes);
    if (!n) return core::HttpFail(500, "failed to update inbox item", std::move(n.error()));
  }
  // Re-read so the reply carries stored values; a row gone by now is a 404.
  auto fresh = model::FindByID<model::InboxItem>(db_, item->ID);
  if (!fresh) return core::HttpFail(404, std::string(kNotFound));
  return c.JSON(200, model::ToJSON(*fresh));
}

core::Result<void> InboxHandler::Delete(http::Context& c) const {
  auto id = IDParam(c, "id", kNotFound);
  if (!id) return std::unexpected(std::move(id.error()));
  std::string userID = middleware::UserID(c);
  if (userID.empty()) return core::HttpFail(404, std::string(kNotFound));
  // The delete is limited to the caller, so zero rows covers both another user's item and an
  // already deleted one.
  auto n = store::DeleteOwnItem(db_, userID, *id);
  if (!n) return core::HttpFail(500, "failed to delete inbox item", std::move(n.error()));
  if (*n == 0) return core::HttpFail(404, std::string(kNotFound));
  return c.NoContent(204);
}

}  // namespace areas::inbox

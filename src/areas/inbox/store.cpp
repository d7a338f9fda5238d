/*
 * Runs the inbox's queries through the model and database layers. Every single-item read and every
 * delete filters on created_by together with the id, so another user's item looks missing. Listing
 * picks one of two WHERE clauses depending on whether status is empty, and both share one
 * newest-first tail. Creation and updates pass straight to model::Create and model::UpdateColumns.
 */
#include "areas/inbox/store.h"

#include "areas/common/fields.h"

namespace areas::inbox::store {

core::Result<model::InboxItem> OwnItem(const database::Handle& db, std::string_view userID, std::string_view id) {
  return model::First<model::InboxItem>(db, "created_by = ? AND id = ?",
                                        {database::Value(userID), database::Value(id)});
}

core::Result<std::vector<model::InboxItem>> OwnItems(const database::Handle& db, std::string_view userID,
                                                     std::string_view status, std::int64_t limit) {
  // The paging clause follows ORDER BY, so the limit keeps the newest rows rather than an
  // arbitrary subset.
  std::string tail = "ORDER BY created_at DESC" + PageClause(db, 1, limit);
  if (status.empty()) return model::Find<model::InboxItem>(db, "created_by = ?", {database::Value(userID)}, tail);
  return model::Find<model::InboxItem>(db, "created_by = ? AND status = ?",
                                       {database::Value(userID), database::Value(status)}, tail);
}

core::Result<void> CreateItem(const database::Handle& db, model::InboxItem& item) { return model::Create(db, item); }

core::Result<std::int64_t> UpdateItem(const database::Handle& db, model::InboxItem& item,
                                      const model::Assignments& changes) {
  return model::UpdateColumns(db, item, changes);
}

core::Result<std::int64_t> DeleteOwnItem(const database::Handle& db, std::string_view userID, std::string_view id) {
  return db.Exec("DELETE FROM inbox_items WHERE created_by = ? AND id = ?", userID, id);
}

}  // namespace areas::inbox::store

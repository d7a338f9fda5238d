/*
 * Holds the SQL for push subscription rows: an upsert keyed on endpoint, and a delete scoped to
 * the owning user.
 */
#include "areas/push/store.h"

#include "database/sql.h"
#include "model/id.h"

namespace areas::push {

core::Result<void> UpsertSubscription(const database::Handle& db, const NewSubscription& s) {
  // Built once. When an endpoint already exists, its user, device and keys are replaced, while its
  // id and created_at stay as first inserted.
  static const std::string sql = database::InsertSql(
      "push_subscriptions", {"id", "user_id", "device_token_id", "endpoint", "p256dh", "auth", "created_at"}, 1,
      database::OnConflict::Update({"endpoint"}, {"user_id", "device_token_id", "p256dh", "auth"}));
  auto r = db.Exec(sql, model::NewID(), s.userID, s.deviceTokenID, s.endpoint, s.p256dh, s.auth,
                   core::Time::Now());
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

core::Result<void> DeleteSubscription(const database::Handle& db, std::string_view userID,
                                      std::string_view endpoint) {
  // Matching on user as well as endpoint means a row owned by someone else is left alone, and zero
  // rows deleted still succeeds.
  auto r = db.Exec("DELETE FROM push_subscriptions WHERE endpoint = ? AND user_id = ?", endpoint, userID);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace areas::push

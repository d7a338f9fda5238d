// Names for users from before names were asked: the part of the e-mail
// address before its "@". Members made by pairing carry placeholder
// addresses and keep their empty name until they choose one.
#include <fmt/format.h>

#include "logging/logger.h"
#include "migrate/files/files.h"
#include "migrate/files/support.h"
#include "model/email_domains.h"

namespace migrate::files {

core::Result<void> Migrate5(const database::Handle& tx) {
  auto users = tx.Query("SELECT id, email FROM users WHERE name = '' AND email NOT LIKE ? AND email NOT LIKE ?",
                        fmt::format("%@{}", model::kPendingMemberEmailDomain),
                        fmt::format("%@{}", model::kShareLinkEmailDomain));
  if (!users) {
    logging::Error("user name backfill migration: failed to query candidates", {{"error", users.error()}});
    return {};
  }
  for (database::Row row : *users) {
    std::string id, email;
    if (!row.Scan(id, email)) continue;  // a NULL address gives no name
    size_t at = email.find('@');
    if (at == std::string::npos || at == 0) continue;
    auto r = tryExec(tx, "UPDATE users SET name = ? WHERE id = ?", email.substr(0, at), id);
    if (!r)
      logging::Error("user name backfill migration: failed to update user", {{"user_id", id}, {"error", r.error()}});
  }
  return {};
}

}  // namespace migrate::files

#include "service/users.h"

namespace service {

core::Result<FoundUser> FindOrCreateUserByEmail(const database::Handle& db, std::string_view email) {
  FoundUser out;
  auto found = model::First<model::User>(db, "email = ?", {database::Value(email)});
  if (found) {
    out.user = std::move(*found);
    return out;
  }
  if (!found.error().Is(database::kNoRows)) return core::Wrapped("find user by e-mail", std::move(found.error()));
  out.user.Email = std::string(email);
  if (!model::Create(db, out.user)) return core::HttpFail(409, "failed to create member user");
  out.created = true;
  return out;
}

}  // namespace service

/*
 * Maps User to the users table. Email and identity hash get unique indexes; identity_hash is
 * nullable, so users without one store NULL, which neither engine treats as a duplicate. Most NOT
 * NULL columns carry defaults. Credential hashes and the deletion time are hidden.
 */
#include "model/user.h"

#include "model/declare.h"

namespace model {

template <>
const Entity<User>& Describe<User>() {
  static const Entity<User> e("users", {
      F(&User::ID, id()),
      F(&User::Name, Col("name", kText).NotNull().Default("''")),
      F(&User::Email, Col("email", kText).NotNull().Unique()),
      F(&User::IdentityHash, Col("identity_hash", kText).Unique(), kHidden),
      F(&User::PasswordHash, Col("password_hash", kText).NotNull().Default("''"), kHidden),
      F(&User::Role, Col("role", kText).NotNull().Default("'member'")),
      F(&User::IsGuest, Col("is_guest", kBool).NotNull().Default("false")),
      F(&User::AllowPaidAPI, Col("allow_paid_api", kBool).NotNull().Default("false")),
      F(&User::IsActive, Col("is_active", kBool).NotNull().Default("true")),
      F(&User::APITokenHash, Col("api_token_hash", kText).Default("''").Index(), kHidden),
      F(&User::Preferences, Col("preferences", kJson).Default("'{}'")),
      F(&User::CreatedAt, Col("created_at", kTime)),
      F(&User::UpdatedAt, Col("updated_at", kTime)),
      F(&User::DeletedAt, Col("deleted_at", kTime).Index(), kHidden),
  });
  return e;
}

}  // namespace model

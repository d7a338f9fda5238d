// The settings store: the key/value table app_settings. A value given from
// outside (environment or .env) wins; the store fills in what it leaves
// empty. An empty value and a missing row mean the same.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "database/database.h"

namespace config {

// `fallback` when non-empty; else the stored value of `key` (without a
// database, or when the row is missing or cannot be read: ""). Never fails.
std::string ResolveSetting(const database::Handle* db, std::string_view key, std::string_view fallback);

// Stores `value` under `key` in one upsert statement, so concurrent saves
// of one key leave one of the values.
core::Result<void> SaveSetting(const database::Handle& db, std::string_view key, std::string_view value);

// Stores `value` under `key` unless a non-empty value is stored already, so
// concurrent first callers all keep the first value stored. Runs in a
// savepoint: a failure leaves the caller's transaction usable.
core::Result<void> SaveSettingIfUnset(const database::Handle& db, std::string_view key, std::string_view value);

// Sets `key` to `value` only while it holds `expected` ("" for unset), in
// one statement: of callers racing from one old value, exactly one gets
// true. Runs in a savepoint, as above.
core::Result<bool> ReplaceSetting(const database::Handle& db, std::string_view key, std::string_view expected,
                                  std::string_view value);

// The signing secret of sessions and tokens: `configured` (JWT_SECRET) when
// set, and then the store is never touched; else the stored
// "session_secret", made on first use from 32 random bytes as 64 lower-case
// hex characters. Empty when it cannot be made or saved.
std::string GetOrCreateSessionSecret(const database::Handle& db, std::string_view configured);

}  // namespace config

// Entities declared once: each field names its member, its column (with
// the column's type and constraints) and its JSON name and rule. That one
// declaration gives the table definition, row mapping and JSON output.
//
//   template <> const Entity<Group>& Describe<Group>() {
//     static const Entity<Group> e("groups", {
//         F(&Group::ID, Col("id", Kind::Uuid).PrimaryKey()),      // JSON key "id"
//         F(&Group::Name, Col("name", Kind::Text).NotNull()),
//         F(&Group::Secret, Col("secret", Kind::Text), Json::Hidden),
//         ...}, /*indexes*/ {}, /*foreign keys*/ {{"fk_groups_creator", "created_by", "users"}});
//     return e;
//   }
//
// Generic operations (all take a Handle, so they work inside transactions):
//
//   model::Create(tx, group);                       // BeforeCreate, ids, timestamps
//   model::Save(tx, trip);                          // every column, updated_at
//   model::UpdateColumns(tx, trip, {{"title", "Rome"}});
//   model::Delete(tx, trip);                        // soft for users, trips, places
//   auto t = model::FindByID<Trip>(db, id);         // kNoRows when missing
//   auto list = model::Find<Trip>(db, "user_id = ?", {uid}, "ORDER BY created_at DESC");
//   // Hand-written SQL:
//   auto rows = db.Query(model::Select<Trip>("t") + " JOIN trip_members m ON m.trip_id = t.id WHERE "
//                        + model::Live<Trip>("t") + " AND m.user_id = ?", uid);
//   auto trips = model::ScanAll<Trip>(*rows);
//   http::WriteJSON(model::ToJSON(*t));
//
// Soft-deleted entities (a `deleted_at` column: users, trips, places): Find,
// First, Count, FindByID, Save, UpdateColumns and Delete only see rows whose
// `deleted_at` IS NULL. Select<E>() is the bare statement head for
// hand-written SQL: add Live<E>() to its WHERE clause.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <fmt/format.h>

#include "core/error.h"
#include "core/json_text.h"
#include "core/text.h"
#include "core/time.h"
#include "database/database.h"
#include "database/sql.h"
#include "model/id.h"
#include "model/schema.h"

namespace model {

// How a field appears in JSON.
enum class Json {
  Plain,      // always written; an empty optional as null
  OmitEmpty,  // left out when empty ("", 0, false, null, {})
  Hidden,     // never written
};

// The JSON map column type: NULL reads as {}, an empty map is stored as "{}".
using JSON = boost::json::object;

using Args = std::vector<database::Value>;
using Assignments = std::vector<std::pair<std::string, database::Value>>;

template <class E>
struct Field {
  ColumnDef column;
  std::string json;  // JSON key (empty when hidden)
  Json rule = Json::Plain;
  std::function<database::Value(const E&)> get;
  std::function<core::Result<void>(E&, const database::Row&, size_t)> read;
  std::function<core::Result<void>(E&, const database::Value&)> assign;
  std::function<void(const E&, boost::json::object&)> writeJSON;
  // The same member written straight as JSON text: `,"key":value` (no comma
  // for the first written); nothing when hidden or omitted.
  std::function<void(const E&, std::string&, bool& first)> appendJSON;
};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// What one member type needs: conversion from an assigned Value, to JSON,
// and the emptiness test of omitempty.
template <class T>
core::Result<T> fromValue(const database::Value& v, const std::string& column) {
  using VT = database::Value::Type;
  if constexpr (IsOptional<T>::value) {
    if (v.IsNull()) return T{};
    auto inner = fromValue<typename T::value_type>(v, column);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return T(std::move(*inner));
  } else {
    if (v.IsNull()) return T{};
    if constexpr (std::same_as<T, std::string>) {
      if (v.type() == VT::Text) return v.text();
    } else if constexpr (std::same_as<T, bool>) {
      if (v.type() == VT::Bool) return v.boolean();
    } else if constexpr (std::same_as<T, std::int64_t>) {
      if (v.type() == VT::Int) return v.integer();
    } else if constexpr (std::same_as<T, double>) {
      if (v.type() == VT::Real) return v.real();
      if (v.type() == VT::Int) return double(v.integer());
    } else if constexpr (std::same_as<T, core::Time>) {
      if (v.type() == VT::Time) return v.time();
    } else if constexpr (std::same_as<T, JSON>) {
      if (v.type() == VT::Json && v.json().is_object()) return v.json().as_object();
    } else {
      static_assert(sizeof(T) == 0, "unsupported field type");
    }
    return core::Fail(fmt::format("column \"{}\": value of the wrong type", column));
  }
}

template <class T>
boost::json::value toJSON(const T& v) {
  if constexpr (IsOptional<T>::value) {
    if (!v) return nullptr;
    return toJSON(*v);
  } else if constexpr (std::same_as<T, core::Time>) {
    return boost::json::value(core::FormatRfc3339(v));
  } else if constexpr (std::same_as<T, std::string>) {
    return boost::json::value(v);
  } else {
    return boost::json::value(v);
  }
}

// Text for exactly what toJSON(v) would serialise to.
template <class T>
void appendJSON(std::string& out, const T& v) {
  if constexpr (IsOptional<T>::value) {
    if (!v) {
      out += "null";
    } else {
      appendJSON(out, *v);
    }
  } else if constexpr (std::same_as<T, core::Time>) {
    core::AppendJSONString(out, core::FormatRfc3339(v));
  } else if constexpr (std::same_as<T, std::string>) {
    core::AppendJSONString(out, v);
  } else if constexpr (std::same_as<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::same_as<T, std::int64_t> || std::same_as<T, double>) {
    core::AppendJSONNumber(out, v);
  } else {
    core::AppendJSON(out, v);
  }
}

template <class T>
bool isEmpty(const T& v) {
  if constexpr (IsOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (std::same_as<T, core::Time>) {
    return false;
  } else if constexpr (std::same_as<T, JSON> || std::same_as<T, std::string>) {
    return v.empty();
  } else {
    return v == T{};
  }
}

inline bool isZeroTime(const database::Value& v) {
  return v.type() == database::Value::Type::Time && v.time().instant == core::Time::Instant{};
}

}  // namespace detail

// One field: the member, its column, its JSON key and rule.
template <class E, class T>
Field<E> F(T E::*member, ColumnDef column, std::string json, Json rule = Json::Plain) {
  Field<E> f;
  f.column = std::move(column);
  f.json = rule == Json::Hidden ? std::string() : std::move(json);
  f.rule = rule;
  f.get = [member](const E& e) { return database::Value(e.*member); };
  f.read = [member](E& e, const database::Row& row, size_t col) -> core::Result<void> {
    // NULL in a column the entity holds without optional reads as the
    // zero value (NULL maps as {}), so rows written by hand still load.
    if constexpr (detail::IsOptional<T>::value) {
      auto v = row.Get<T>(col);
      if (!v) return std::unexpected(std::move(v.error()));
      e.*member = std::move(*v);
    } else {
      auto v = row.Get<std::optional<T>>(col);
      if (!v) return std::unexpected(std::move(v.error()));
      e.*member = v->has_value() ? std::move(**v) : T{};
    }
    return {};
  };
  f.assign = [member, name = f.column.name](E& e, const database::Value& v) -> core::Result<void> {
    auto t = detail::fromValue<T>(v, name);
    if (!t) return std::unexpected(std::move(t.error()));
    e.*member = std::move(*t);
    return {};
  };
  f.writeJSON = [member, key = f.json, rule](const E& e, boost::json::object& out) {
    if (rule == Json::Hidden) return;
    if (rule == Json::OmitEmpty && detail::isEmpty(e.*member)) return;
    out[key] = detail::toJSON(e.*member);
  };
  std::string keyText;
  core::AppendJSONString(keyText, f.json);
  keyText += ':';
  f.appendJSON = [member, keyText = std::move(keyText), rule](const E& e, std::string& out, bool& first) {
    if (rule == Json::Hidden) return;
    if (rule == Json::OmitEmpty && detail::isEmpty(e.*member)) return;
    if (!first) out += ',';
    first = false;
    out += keyText;
    detail::appendJSON(out, e.*member);
  };
  return f;
}

// A field whose JSON key is its column name: F(&User::Name, Col("name", ...)),
// F(&User::PasswordHash, Col(...), Json::Hidden).
template <class E, class T>
Field<E> F(T E::*member, ColumnDef column, Json rule = Json::Plain) {
  std::string key = column.name;
  return F(member, std::move(column), std::move(key), rule);
}

// An entity's declaration, with what the generic operations derive from it.
template <class E>
struct Entity {
  TableDef table;
  std::vector<Field<E>> fields;  // fields[i] is table.columns[i]
  std::vector<size_t> primaryKey;
  int createdAt = -1, updatedAt = -1, deletedAt = -1;
  std::vector<std::string> columnNames;

  Entity(std::string name, std::vector<Field<E>> fs, std::vector<IndexDef> indexes = {},
         std::vector<ForeignKeyDef> foreignKeys = {})
      : fields(std::move(fs)) {
    table.name = std::move(name);
    table.indexes = std::move(indexes);
    table.foreignKeys = std::move(foreignKeys);
    for (size_t i = 0; i < fields.size(); ++i) {
      const ColumnDef& c = fields[i].column;
      table.columns.push_back(c);
      columnNames.push_back(c.name);
      if (c.primaryKey) primaryKey.push_back(i);
      if (c.name == "created_at") createdAt = int(i);
      if (c.name == "updated_at") updatedAt = int(i);
      if (c.name == "deleted_at") deletedAt = int(i);
    }
  }

  bool SoftDeleted() const { return deletedAt >= 0; }
  const Field<E>* Find(std::string_view column) const {
    for (const auto& f : fields) {
      if (f.column.name == column) return &f;
    }
    return nullptr;
  }
};

// The declaration of E; one explicit specialisation per entity, in the
// source file of its aggregate (trip.cpp, place.cpp, ...).
template <class E>
const Entity<E>& Describe();

// The table definition of E, as the model expects it.
template <class E>
const TableDef& Table() {
  return Describe<E>().table;
}

// The one hook an entity may define as a member, to fill its own fields:
//   core::Result<void> BeforeCreate(const database::Handle&);  // after the id is filled
// Rules that write other rows belong to the table's owner, not to a hook.
template <class E>
concept HasBeforeCreate = requires(E& e, const database::Handle& h) {
  { e.BeforeCreate(h) } -> std::same_as<core::Result<void>>;
};

// ---- SQL pieces -------------------------------------------------------

namespace detail {
inline std::string qualified(std::string_view alias, const std::string& column) {
  std::string q = database::QuoteIdent(column);
  return alias.empty() ? q : std::string(alias) + "." + q;
}
}  // namespace detail

// "id", "name", ... (or t."id", t."name", ... with an alias).
template <class E>
std::string Columns(std::string_view alias = "") {
  std::string out;
  for (const auto& f : Describe<E>().fields) {
    if (!out.empty()) out += ", ";
    out += detail::qualified(alias, f.column.name);
  }
  return out;
}

// "SELECT <columns> FROM <table> [alias]", no WHERE: soft-deleted rows are
// included unless the caller adds Live<E>().
template <class E>
std::string Select(std::string_view alias = "") {
  std::string sql = "SELECT " + Columns<E>(alias) + " FROM " + database::QuoteIdent(Describe<E>().table.name);
  if (!alias.empty()) sql += " " + std::string(alias);
  return sql;
}

// The condition that hides soft-deleted rows ("deleted_at IS NULL"), or
// "1 = 1" for entities without soft delete, so it can always be ANDed.
template <class E>
std::string Live(std::string_view alias = "") {
  if (!Describe<E>().SoftDeleted()) return "1 = 1";
  return detail::qualified(alias, "deleted_at") + " IS NULL";
}

// ---- Reading ----------------------------------------------------------

namespace detail {
// Field index -> result column, or -1 when the result lacks it (the field
// keeps its default).
template <class E>
std::vector<int> columnMap(const Entity<E>& d, const database::Row& row) {
  std::vector<int> map(d.fields.size(), -1);
  for (size_t c = 0; c < row.ColumnCount(); ++c) {
    const std::string& name = row.ColumnName(c);
    for (size_t i = 0; i < d.fields.size(); ++i) {
      if (map[i] < 0 && d.fields[i].column.name == name) {
        map[i] = int(c);
        break;
      }
    }
  }
  return map;
}

template <class E>
core::Result<E> scanWith(const Entity<E>& d, const std::vector<int>& map, const database::Row& row) {
  E e{};
  for (size_t i = 0; i < d.fields.size(); ++i) {
    if (map[i] < 0) continue;
    if (auto r = d.fields[i].read(e, row, size_t(map[i])); !r) {
      return core::Wrapped("read " + d.table.name, std::move(r.error()));
    }
  }
  return e;
}
}  // namespace detail

// Reads a row by column name; columns the row lacks keep their defaults,
// columns the entity lacks are ignored.
template <class E>
core::Result<E> Scan(const database::Row& row) {
  const auto& d = Describe<E>();
  return detail::scanWith(d, detail::columnMap(d, row), row);
}

template <class E>
core::Result<std::vector<E>> ScanAll(const database::Rows& rows) {
  std::vector<E> out;
  if (rows.empty()) return out;
  const auto& d = Describe<E>();
  auto map = detail::columnMap(d, rows[0]);
  out.reserve(rows.size());
  for (const auto& row : rows) {
    auto e = detail::scanWith(d, map, row);
    if (!e) return std::unexpected(std::move(e.error()));
    out.push_back(std::move(*e));
  }
  return out;
}

namespace detail {
// " WHERE [deleted_at IS NULL AND] (<where>)", or "" when there is no condition.
template <class E>
std::string liveWhere(std::string_view where) {
  std::string out = Describe<E>().SoftDeleted() ? " WHERE deleted_at IS NULL" : "";
  if (!where.empty()) {
    out.append(out.empty() ? " WHERE (" : " AND (").append(where).append(")");
  }
  return out;
}

template <class E>
std::string selectLive(std::string_view where, std::string_view tail) {
  std::string sql = Select<E>();
  sql += liveWhere<E>(where);
  if (!tail.empty()) sql.append(" ").append(tail);
  return sql;
}
}  // namespace detail

// SELECT <columns> FROM <table> WHERE [deleted_at IS NULL AND] (<where>) <tail>.
// `where` may be empty; `tail` is ORDER BY / LIMIT text.
template <class E>
core::Result<std::vector<E>> Find(const database::Handle& db, std::string_view where = "", const Args& args = {},
                                  std::string_view tail = "") {
  auto rows = db.Query(detail::selectLive<E>(where, tail), args);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return ScanAll<E>(*rows);
}

// The first match; kNoRows when none.
template <class E>
core::Result<E> First(const database::Handle& db, std::string_view where = "", const Args& args = {},
                      std::string_view tail = "") {
  auto row = db.QueryOne(detail::selectLive<E>(where, tail), args);
  if (!row) return std::unexpected(std::move(row.error()));
  return Scan<E>(*row);
}

template <class E>
core::Result<std::int64_t> Count(const database::Handle& db, std::string_view where = "", const Args& args = {}) {
  std::string sql = "SELECT count(*) FROM " + database::QuoteIdent(Describe<E>().table.name) + detail::liveWhere<E>(where);
  auto row = db.QueryOne(sql, args);
  if (!row) return std::unexpected(std::move(row.error()));
  return row->Get<std::int64_t>(0);
}

// By the single-column primary key; kNoRows when missing (or soft-deleted).
template <class E>
core::Result<E> FindByID(const database::Handle& db, std::string_view id) {
  const auto& d = Describe<E>();
  if (d.primaryKey.size() != 1) return core::Fail(d.table.name + " has no single-column primary key");
  return First<E>(db, database::QuoteIdent(d.fields[d.primaryKey[0]].column.name) + " = ?",
                  {database::Value(std::string(id))});
}

// ---- Writing ----------------------------------------------------------

namespace detail {
template <class E>
std::string keyCondition(const Entity<E>& d, const E& e, Args& args) {
  std::string cond;
  for (size_t i : d.primaryKey) {
    if (!cond.empty()) cond += " AND ";
    cond += database::QuoteIdent(d.fields[i].column.name) + " = ?";
    args.push_back(d.fields[i].get(e));
  }
  if (d.SoftDeleted()) cond += " AND deleted_at IS NULL";
  return cond;
}

// Ids, per-entity hook, creation times. Times already set are kept (an
// import may carry its own).
template <class E>
core::Result<void> prepareCreate(const database::Handle& db, const Entity<E>& d, E& e, const core::Time& now) {
  if (d.primaryKey.size() == 1) {
    const Field<E>& key = d.fields[d.primaryKey[0]];
    if (key.column.kind == Kind::Uuid) {
      auto v = key.get(e);
      if (v.IsNull() || (v.type() == database::Value::Type::Text && v.text().empty())) {
        if (auto r = key.assign(e, database::Value(NewID())); !r) return r;
      }
    }
  }
  if constexpr (HasBeforeCreate<E>) {
    if (auto r = e.BeforeCreate(db); !r) return r;
  }
  for (int i : {d.createdAt, d.updatedAt}) {
    if (i < 0) continue;
    const Field<E>& f = d.fields[size_t(i)];
    auto v = f.get(e);
    if (v.IsNull() || isZeroTime(v)) {
      if (auto r = f.assign(e, database::Value(now)); !r) return r;
    }
  }
  return {};
}
}  // namespace detail

// Inserts several rows in one statement (ids, BeforeCreate and creation
// times as Create). Returns the rows inserted,
// which with OnConflict::Ignore() may be fewer than given.
template <class E>
core::Result<std::int64_t> CreateMany(const database::Handle& db, std::span<E> items,
                                      const database::OnConflict& onConflict = {}) {
  const auto& d = Describe<E>();
  if (items.empty()) return 0;
  core::Time now = core::Time::Now();
  Args args;
  args.reserve(items.size() * d.fields.size());
  for (E& e : items) {
    if (auto r = detail::prepareCreate(db, d, e, now); !r) return std::unexpected(std::move(r.error()));
    for (const auto& f : d.fields) args.push_back(f.get(e));
  }
  auto n = db.Exec(database::InsertSql(d.table.name, d.columnNames, items.size(), onConflict), args);
  if (!n) return core::Wrapped("insert " + d.table.name, std::move(n.error()));
  return *n;
}

// Inserts one row: fills an empty uuid primary key with NewID, runs
// BeforeCreate, sets created_at/updated_at when unset, writes every column.
template <class E>
core::Result<void> Create(const database::Handle& db, E& e) {
  auto n = CreateMany<E>(db, std::span<E>(&e, 1));
  if (!n) return std::unexpected(std::move(n.error()));
  return {};
}

// Updates every column but the key and created_at, refreshing updated_at.
// kNoRows when no live row has the key.
template <class E>
core::Result<void> Save(const database::Handle& db, E& e) {
  const auto& d = Describe<E>();
  if (d.updatedAt >= 0) {
    if (auto r = d.fields[size_t(d.updatedAt)].assign(e, database::Value(core::Time::Now())); !r) return r;
  }
  std::string set;
  Args args;
  for (size_t i = 0; i < d.fields.size(); ++i) {
    const auto& c = d.fields[i].column;
    if (c.primaryKey || int(i) == d.createdAt) continue;
    if (!set.empty()) set += ", ";
    set += database::QuoteIdent(c.name) + " = ?";
    args.push_back(d.fields[i].get(e));
  }
  if (set.empty()) return {};
  std::string where = detail::keyCondition(d, e, args);
  auto n = db.Exec("UPDATE " + database::QuoteIdent(d.table.name) + " SET " + set + " WHERE " + where, args);
  if (!n) return core::Wrapped("update " + d.table.name, std::move(n.error()));
  if (*n == 0) return core::Fail(core::Error::Of(database::kNoRows, "update " + d.table.name + ": no such row"));
  return {};
}

// Sets the given columns (and updated_at where the entity has it) on the
// live row with e's key, and mirrors the values into e. An unknown column
// or a value of the wrong type fails before anything is written. Returns
// the rows changed (0 when no live row has the key). No hooks run.
template <class E>
core::Result<std::int64_t> UpdateColumns(const database::Handle& db, E& e, const Assignments& columns) {
  const auto& d = Describe<E>();
  E next = e;
  std::string set;
  Args args;
  bool touchedUpdatedAt = false;
  for (const auto& [name, value] : columns) {
    const Field<E>* f = d.Find(name);
    if (!f) return core::Fail(fmt::format("update {}: no column \"{}\"", d.table.name, name));
    if (auto r = f->assign(next, value); !r) return std::unexpected(std::move(r.error()));
    if (name == "updated_at") touchedUpdatedAt = true;
    if (!set.empty()) set += ", ";
    set += database::QuoteIdent(name) + " = ?";
    args.push_back(value);
  }
  if (d.updatedAt >= 0 && !touchedUpdatedAt) {
    database::Value now(core::Time::Now());
    (void)d.fields[size_t(d.updatedAt)].assign(next, now);
    if (!set.empty()) set += ", ";
    set += "updated_at = ?";
    args.push_back(now);
  }
  if (set.empty()) return 0;
  std::string where = detail::keyCondition(d, e, args);
  auto n = db.Exec("UPDATE " + database::QuoteIdent(d.table.name) + " SET " + set + " WHERE " + where, args);
  if (!n) return core::Wrapped("update " + d.table.name, std::move(n.error()));
  e = std::move(next);
  return *n;
}

// Soft-deletes (sets deleted_at) users, trips and places; deletes the row
// of any other entity. Returns the rows changed.
template <class E>
core::Result<std::int64_t> Delete(const database::Handle& db, E& e) {
  const auto& d = Describe<E>();
  Args args;
  std::string sql;
  if (d.SoftDeleted()) {
    database::Value now(core::Time::Now());
    args.push_back(now);
    sql = "UPDATE " + database::QuoteIdent(d.table.name) + " SET deleted_at = ? WHERE " + detail::keyCondition(d, e, args);
    auto n = db.Exec(sql, args);
    if (!n) return core::Wrapped("delete " + d.table.name, std::move(n.error()));
    if (*n > 0) (void)d.fields[size_t(d.deletedAt)].assign(e, now);
    return *n;
  }
  sql = "DELETE FROM " + database::QuoteIdent(d.table.name) + " WHERE " + detail::keyCondition(d, e, args);
  auto n = db.Exec(sql, args);
  if (!n) return core::Wrapped("delete " + d.table.name, std::move(n.error()));
  return *n;
}

// ---- JSON ---------------------------------------------------------------

// The entity's fields as a JSON object, in declaration order.
template <class E>
boost::json::object FieldsToJSON(const E& e) {
  boost::json::object out;
  for (const auto& f : Describe<E>().fields) f.writeJSON(e, out);
  return out;
}

// FieldsToJSON written straight as text, byte for byte what serialising it
// gives, without building the object first.
template <class E>
void AppendFieldsJSON(std::string& out, const E& e) {
  out += '{';
  bool first = true;
  for (const auto& f : Describe<E>().fields) f.appendJSON(e, out, first);
  out += '}';
}

template <class E>
void AppendFieldsJSONArray(std::string& out, const std::vector<E>& items) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    AppendFieldsJSON(out, items[i]);
  }
  out += ']';
}

// The JSON form of an entity. Entities whose JSON carries more than their
// columns (TripPlace, TripTodo, PlaceWithDistance) have their own overload.
template <class E>
boost::json::object ToJSON(const E& e) {
  return FieldsToJSON(e);
}

template <class E>
boost::json::array ToJSONArray(const std::vector<E>& items) {
  boost::json::array out;
  out.reserve(items.size());
  for (const auto& e : items) out.emplace_back(ToJSON(e));
  return out;
}

}  // namespace model

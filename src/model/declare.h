// Shorthands for the entity declarations in the aggregates' source files.
// Not for use outside src/model.
#pragma once

#include <string>

#include "model/entity.h"

namespace model {
namespace declare {

inline constexpr Kind kUuid = Kind::Uuid, kText = Kind::Text, kInt = Kind::Int, kBool = Kind::Bool,
                      kReal = Kind::Real, kTime = Kind::Time, kJson = Kind::Json;
inline constexpr Json kOmit = Json::OmitEmpty, kHidden = Json::Hidden;

inline ColumnDef id() { return Col("id", kUuid).PrimaryKey(); }

inline ForeignKeyDef fk(std::string name, std::string column, std::string refTable) {
  return {std::move(name), std::move(column), std::move(refTable), "id"};
}

}  // namespace declare

using namespace declare;  // NOLINT: declarations read as tables

}  // namespace model

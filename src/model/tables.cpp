/*
 * Expands the AllEntities type list into one TableDef per entity, in list order.
 */
#include "model/tables.h"

namespace model {
namespace {

template <class... E>
std::vector<TableDef> tablesOf(EntityList<E...>) {
  return {Table<E>()...};
}

}  // namespace

std::vector<TableDef> EntityTables() { return tablesOf(AllEntities{}); }

}  // namespace model

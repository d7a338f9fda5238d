/*
 * Checks text against the fixed category lists. One trims and returns a valid category or empty
 * text; the other tests exact membership of the access subset.
 */
#include "model/category.h"

#include <algorithm>

#include "core/text.h"

namespace model {

std::string NormalizeCategory(std::string_view text) {
  text = core::TrimSpace(text);
  if (std::ranges::find(validPlaceCategories, text) == validPlaceCategories.end()) return {};
  return std::string(text);
}

bool IsTransportCategory(std::string_view text) {
  return std::ranges::find(accessPlaceCategories, text) != accessPlaceCategories.end();
}

}  // namespace model

/*
 * Builds the list of migrations once, by expanding each WK_MIGRATION line of list.h into its
 * number, function, dependencies and registered name.
 */
#include "migrate/files/files.h"

namespace migrate::files {

const std::vector<Version>& versionsFromFiles() {
  static const std::vector<Version> versions = {
#define WK_MIGRATION(number, ...) {number, Migrate##number, {__VA_ARGS__}, "*files.Migrate" #number},
#include "migrate/files/list.h"
#undef WK_MIGRATION
  };
  return versions;
}

}  // namespace migrate::files

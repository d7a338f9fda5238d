#include "migrate/files/files.h"

namespace migrate::files {

const std::vector<Version>& versionsFromFiles() {
  static const std::vector<Version> versions = {
      {1, Migrate1, {}, "*files.Migrate1"},
      {2, Migrate2, {1}, "*files.Migrate2"},
      {3, Migrate3, {1}, "*files.Migrate3"},
      {4, Migrate4, {1}, "*files.Migrate4"},
      {5, Migrate5, {1}, "*files.Migrate5"},
      {6, Migrate6, {1}, "*files.Migrate6"},
      {7, Migrate7, {1}, "*files.Migrate7"},
      {8, Migrate8, {1}, "*files.Migrate8"},
      {9, Migrate9, {1}, "*files.Migrate9"},
      {10, Migrate10, {1, 3, 9}, "*files.Migrate10"},
      {11, Migrate11, {1, 3, 10}, "*files.Migrate11"},
  };
  return versions;
}

}  // namespace migrate::files

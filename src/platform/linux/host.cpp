/*
 * The host name from gethostname; the final buffer byte always stays zero.
 */
#include "platform/host.h"

#include <limits.h>
#include <unistd.h>

namespace platform {

std::string HostName() {
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) != 0) return {};
  return host;
}

}  // namespace platform

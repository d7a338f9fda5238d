#include "http/client_ip.h"

#include <arpa/inet.h>
#include <strings.h>

#include <string_view>

#include "core/text.h"

namespace http {
namespace {

bool isAddress(std::string_view text) {
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return false;
  std::string s(text);
  unsigned char buf[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

}  // namespace

std::string ClientIP(const Context& c) {
  // A visitor the tunnel relayed without naming it still needs a key of
  // its own, apart from every local peer.
  std::string peer = c.IP().empty() ? std::string(kUnnamedRelayed) : std::string(c.IP());
  if (!c.ForwardTrusted()) return peer;
  std::string_view last;
  for (const auto& [name, value] : c.RequestHeaders().All()) {
    if (name.size() != 15 || strncasecmp(name.c_str(), "X-Forwarded-For", 15) != 0) continue;
    std::string_view v = value;
    if (auto comma = v.rfind(','); comma != std::string_view::npos) v = v.substr(comma + 1);
    last = v;
  }
  last = core::TrimSpace(last);
  if (!isAddress(last)) return peer;
  return std::string(last);
}

}  // namespace http

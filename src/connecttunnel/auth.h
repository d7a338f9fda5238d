// How the client proves itself to the tunnel server: the privilege key that
// Login, NewWorkConn and Ping carry. The tunnel token itself travels in the
// login's metadata; the server's own shared token is empty.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace connecttunnel {

// Lower-case hex MD5 of the token text followed by the decimal timestamp.
std::string PrivilegeKey(std::string_view token, int64_t timestamp);

}  // namespace connecttunnel

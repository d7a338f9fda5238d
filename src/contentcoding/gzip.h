// gzip, as the server sends it and as its tests read it back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace contentcoding {

// `bytes` in gzip at zlib's `level` (1 fastest … 9 smallest), with no name
// and no time in the header, so the same bytes always give the same copy.
// Empty when zlib fails.
std::string Gzip(std::string_view bytes, int level);

// The bytes a gzip stream holds; an error for anything else, for trailing
// bytes, and for more than `limit` bytes out.
core::Result<std::string> Gunzip(std::string_view gz, size_t limit);

}  // namespace contentcoding

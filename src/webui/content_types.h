// What the client's files are, by the name's extension: the type they are
// served with, and whether a compressed copy is worth making (text, not
// formats that are compressed already).
#pragma once

#include <string_view>

namespace webui {

// Content type by the file name's extension; application/octet-stream when unknown.
std::string_view ContentTypeFor(std::string_view path);

// Whether the build stores compressed copies of the file.
bool Compressible(std::string_view path);

}  // namespace webui

// Identifiers of every entity.
#pragma once

#include <string>

namespace model {

// A random (version 4) UUID in canonical lower-case form with hyphens,
// from OpenSSL's secure random source.
std::string NewID();

}  // namespace model

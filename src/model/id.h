// Identifiers of every entity.
#pragma once

#include <string>
#include <string_view>

namespace model {

// A random (version 4) UUID in canonical lower-case form with hyphens,
// from OpenSSL's secure random source.
std::string NewID();

// Whether the text has the form of a stored id (a UUID, either case). Ids
// from paths and bodies are checked before they reach a query: PostgreSQL
// refuses to compare a uuid column with anything else, which would turn a
// missing row into a server error.
bool IsID(std::string_view text);

}  // namespace model

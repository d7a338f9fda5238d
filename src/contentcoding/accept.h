// Which content coding an answer goes in, by the request's Accept-Encoding:
// one reading of the header for every part of the server that compresses.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace contentcoding {

struct Name {
  std::string_view token;  // as in Accept-Encoding and Content-Encoding
  std::string_view alias;  // an older name clients may still send ("x-gzip"); may be empty
};

// Of the codings the server can send, in its order of preference at equal
// weight, the index of the one to answer with; nullopt for the body as it
// is. The acceptable coding of the highest weight wins, and a coding wins
// over identity at equal weight. Names compare without regard to case; "*"
// weighs every name the header does not give; an element whose weight is
// not a qvalue counts as unsaid. Without the header, or when it accepts no
// offered coding, the body goes as it is (never a 406: the identity body is
// what every client can read).
std::optional<size_t> Choose(std::string_view acceptEncoding, std::span<const Name> offered);

}  // namespace contentcoding

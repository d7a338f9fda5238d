// Which stored copy of a client file answers a request: the content codings
// the build stores, and the choice among them by the request's
// Accept-Encoding.
#pragma once

#include <string_view>

#include "webui/files.h"

namespace webui {

struct Coding {
  std::string_view token;      // as in Accept-Encoding and Content-Encoding
  std::string_view alias;      // an older name clients may still send
  std::string_view tagSuffix;  // added to the file's ETag in this coding
  std::string_view EmbeddedFile::*copy;
};

// Whether the build stored any compressed copy of the file.
bool HasCopies(const EmbeddedFile& file);

// The stored copy to answer with, or nullptr for the file as it is: the
// acceptable coding of the highest weight, Brotli before gzip at equal
// weight, and a copy before identity. Names compare without regard to case;
// "*" weighs every coding the header does not name; an element whose weight
// is not a qvalue counts as unsaid. With no acceptable copy the file goes as
// it is, even to a client that refused identity: a 406 would leave it with
// no page at all.
const Coding* ChooseCoding(std::string_view acceptEncoding, const EmbeddedFile& file);

}  // namespace webui

// The compressed copies the build stores beside a file of the client. Each
// is made with the strongest setting (the cost is paid once, at build time)
// and is kept only when it is smaller than the file: an empty result means
// the file is served as it is in that coding.
#pragma once

#include <string>
#include <string_view>

namespace webui {

// gzip (zlib, level 9), with no name and no time in its header, so a build
// gives the same bytes every time.
std::string GzipCopy(std::string_view bytes);

// Brotli at quality 11; always empty in a build without the Brotli encoder.
std::string BrotliCopy(std::string_view bytes);
bool BrotliBuilt();

struct Copies {
  std::string gzip;
  std::string brotli;
};

// The copies the build stores of the file at `path`: none for a kind that is
// compressed already (see Compressible).
Copies CopiesOf(std::string_view path, std::string_view bytes);

}  // namespace webui

/*
 * Makes the gzip and Brotli copies the build stores beside each client file. CopiesOf calls both
 * helpers only for paths that Compressible accepts. Each helper returns empty when its output is
 * not strictly smaller than the input. Whether Brotli is available is fixed at compile time by
 * WANDERKIN_HAVE_BROTLI.
 */
#include "webui/compress.h"

#include "contentcoding/gzip.h"
#include "webui/content_types.h"

#ifdef WANDERKIN_HAVE_BROTLI
#include <brotli/encode.h>
#endif

namespace webui {

std::string GzipCopy(std::string_view bytes) {
  std::string out = contentcoding::Gzip(bytes, 9);
  // The >= test also discards a copy of equal size, because sending it would save nothing.
  if (out.size() >= bytes.size()) return {};
  return out;
}

#ifdef WANDERKIN_HAVE_BROTLI
std::string BrotliCopy(std::string_view bytes) {
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  // A zero bound means the input is too large for the encoder, so no copy is made.
  if (size == 0) return {};
  std::string out(size, '\0');
  // `size` goes in as the buffer's capacity and comes back as the number of bytes written, which
  // is why the string is resized afterwards.
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return {};
  }
  out.resize(size);
  if (out.size() >= bytes.size()) return {};
  return out;
}

bool BrotliBuilt() { return true; }
#else
std::string BrotliCopy(std::string_view) { return {}; }

bool BrotliBuilt() { return false; }
#endif

Copies CopiesOf(std::string_view path, std::string_view bytes) {
  if (!Compressible(path)) return {};
  return {GzipCopy(bytes), BrotliCopy(bytes)};
}

}  // namespace webui

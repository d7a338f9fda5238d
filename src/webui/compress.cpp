#include "webui/compress.h"

#include <zlib.h>

#include "webui/content_types.h"

#ifdef WANDERKIN_HAVE_BROTLI
#include <brotli/encode.h>
#endif

namespace webui {

std::string GzipCopy(std::string_view bytes) {
  z_stream z{};
  // 15 window bits plus 16 asks for the gzip wrapper instead of zlib's.
  if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END || out.size() >= bytes.size()) return {};
  return out;
}

#ifdef WANDERKIN_HAVE_BROTLI
std::string BrotliCopy(std::string_view bytes) {
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) return {};
  std::string out(size, '\0');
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

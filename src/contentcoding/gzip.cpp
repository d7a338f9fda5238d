/*
 * Compresses a whole buffer into one gzip stream in a single deflate call, and inflates one back
 * in fixed 16 KiB chunks while counting the bytes out against a limit. Both functions set up a
 * zlib stream with the gzip wrapper, point it at the caller's bytes, and end the stream before
 * returning.
 */
#include "contentcoding/gzip.h"

#include <zlib.h>

#include <algorithm>

namespace contentcoding {
namespace {

// 15 window bits plus 16 ask for the gzip wrapper instead of zlib's.
constexpr int kGzipWindow = 15 + 16;

}  // namespace

std::string Gzip(std::string_view bytes, int level) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, kGzipWindow, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  // deflateBound sizes the buffer for the whole input, so one Z_FINISH call can finish, and
  // total_out then trims the string to what was written.
  std::string out(deflateBound(&z, bytes.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  // Any result but Z_STREAM_END means the stream did not finish, and an empty string is returned.
  if (rc != Z_STREAM_END) return {};
  return out;
}

core::Result<std::string> Gunzip(std::string_view gz, size_t limit) {
  z_stream z{};
  if (inflateInit2(&z, kGzipWindow) != Z_OK) return core::Fail("gunzip: zlib failed to start");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    size_t got = sizeof buf - z.avail_out;
    // Checked before appending, so the output never passes the limit: with limit 0, any non-empty
    // chunk ends the loop as a failure.
    if (out.size() + got > limit) rc = Z_BUF_ERROR;
    if (rc == Z_OK || rc == Z_STREAM_END) out.append(buf, got);
    if (rc == Z_OK && got == 0) rc = Z_BUF_ERROR;  // no progress: the input ended early
  }
  // Input left after the stream's end counts as trailing bytes and fails like a short or broken
  // stream.
  bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return core::Fail("gunzip: not one whole gzip stream within the limit");
  return out;
}

}  // namespace contentcoding

// API answers in gzip for the clients that take it.
//
// A JSON answer held whole and over 1 KiB (kCompressAbove) goes
// gzip-compressed when the request's Accept-Encoding takes gzip (read by
// contentcoding::Choose, as for the web client's files), with
// "Vary: Accept-Encoding" whichever way it goes. Everything else goes as it
// is: small answers (most refusals), streamed bodies (media), other types,
// and bodies that carry a Content-Encoding already.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "http/context.h"

namespace middleware {

inline constexpr size_t kCompressAbove = 1024;

// Whether the answer goes compressed to the clients that take gzip.
bool Compressible(const http::Response& r);
// Whether the request takes gzip.
bool TakesGzip(const http::Context& c);
// `body` as compressed answers carry it; empty when gzip would not make it
// smaller (the answer then goes as it is to everyone).
std::string GzipBody(std::string_view body);
// Sets the headers of an answer that `Compressible` admits: the Vary, and
// the Content-Encoding when `gzipped`.
void MarkCoding(http::Context& c, bool gzipped);

// The first handler of the API group: compresses the answers after it. A
// tagged answer (ConditionalGet) chose its coding with its tag and is left
// as it is.
http::Handler CompressAnswers();

}  // namespace middleware

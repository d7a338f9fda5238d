// multipart/form-data bodies (uploads). The parser is strict where leniency
// would let two readers disagree about the body, and never copies file data.
//
// What it promises:
// - Line breaks are CRLF only. A bare LF does not end a header line or start
//   a delimiter: every browser and common client sends CRLF, and accepting LF
//   as well would let a file that contains "\n--boundary" be cut short.
// - The preamble before the first delimiter and the epilogue after the closing
//   one are ignored. "\r\n--boundary" followed by anything but padding and
//   CRLF, or "--", is part of the data, not a delimiter.
// - Part headers: folded lines, lines without a colon, NUL bytes and duplicate
//   Content-Disposition headers are rejected. Content-Disposition must be
//   form-data with a name; a part is a file when it has a filename (or
//   filename*) parameter, even an empty one.
// - Quoted parameter values accept the escapes \" and \\; any other
//   backslash stays literal, so Windows paths like C:\x\y.jpg survive until
//   the directory is stripped.
// - Filenames keep only their base name ("/" and "\" both separate), "." and
//   ".." become empty. Names and filenames must be valid UTF-8 without control
//   characters; field values are bytes and are kept as sent.
// - Every failure is an HTTP 400 error reading "invalid multipart body: ...".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace http {

struct MultipartLimits {
  size_t maxParts = 1000;
  size_t maxHeaderBytes = 16 * 1024;  // one part's header block, blank line included
  size_t maxValueBytes = 10 << 20;    // one non-file field
};

struct FormFile {
  std::string field;
  std::string filename;     // base name only; may be empty
  std::string contentType;  // "application/octet-stream" when the part has none
  std::string_view data;    // points into the body: valid as long as the body is
};

struct MultipartForm {
  std::vector<std::pair<std::string, std::string>> values;  // in body order, duplicates kept
  std::vector<FormFile> files;

  // The first value or file with that field name, or nullptr.
  const std::string* Value(std::string_view name) const;
  const FormFile* File(std::string_view name) const;
};

// The boundary of a "multipart/form-data; boundary=..." header (quoted or
// not): 1 to 70 characters from the set RFC 2046 allows, not ending in space.
core::Result<std::string> MultipartBoundary(std::string_view contentTypeHeader);

// Parses the whole body in one linear pass. File data views point into body.
core::Result<MultipartForm> ParseMultipart(std::string_view contentTypeHeader, std::string_view body,
                                           const MultipartLimits& limits = {});

}  // namespace http

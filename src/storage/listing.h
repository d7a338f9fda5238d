// One page of an S3 bucket listing (ListObjectsV2), read from the answer's
// XML. The text comes from outside, so the reader is strict and bounded: one
// pass, no recursion, no document types or entities beyond XML's five and
// character references, limits on depth, names and values. A page it cannot
// read wholly is refused: an object whose age is unknown is never listed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "storage/storage.h"

namespace storage {

struct ListingPage {
  std::vector<Listed> objects;
  bool truncated = false;
  std::string nextToken;  // NextContinuationToken, for the next page
};

// The longest listing answer read; a page of 1000 keys of 1024 bytes fits.
inline constexpr size_t kMaxListingBytes = 4 << 20;

// Error "bad bucket listing: ..." naming what was wrong.
core::Result<ListingPage> ParseListing(std::string_view xml);

}  // namespace storage

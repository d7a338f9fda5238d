// Conditional GETs for the answers phones fetch again and again.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "core/clock.h"
#include "database/database.h"
#include "http/context.h"
#include "middleware/read_memo.h"

namespace middleware {

// Where answers are remembered between requests, and what says they still
// hold: the database they were read from and the clock for their age.
struct Remembering {
  std::shared_ptr<ReadMemo> memo;
  database::Db db;
  core::Clock now = core::SystemNow;
};

// A route handler placed before the one that answers: a 200 answer gets a
// strong ETag, a keyed digest of its body (every server on one database
// gives the same tag for the same bytes), and a request whose If-None-Match
// names it gets 304 without the body. `secret` keys the digest.
//
// A JSON answer over 1 KiB (middleware/compress.h) goes in gzip to clients
// that take it, under a tag of its own ("…-gz"), so each representation is
// revalidated as itself.
//
// With `remembering`, a 200 answer (its type and both bodies; the answering
// handler must set no other header) is kept for the same caller and target
// and given again, without running the handler, while the database's
// generation holds. Where the database cannot tell (PostgreSQL without the
// shared generation), every request runs the handler.
http::Handler ConditionalGet(std::string_view secret, std::optional<Remembering> remembering = std::nullopt);

// Whether an If-None-Match header value names `tag`: a list of entity tags
// compared weakly (W/"x" matches "x"), or "*".
bool IfNoneMatchNames(std::string_view header, std::string_view tag);

}  // namespace middleware

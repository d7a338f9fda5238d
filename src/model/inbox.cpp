/*
 * Declares the inbox_items table: saved links whose kind and status column defaults, 'auto' and
 * 'pending', mirror the struct's defaults. No foreign key is declared, so created_by is indexed
 * but not checked against users.
 */
#include "model/inbox.h"

#include "model/declare.h"

namespace model {

template <>
const Entity<InboxItem>& Describe<InboxItem>() {
  static const Entity<InboxItem> e("inbox_items", {
      F(&InboxItem::ID, id()),
      F(&InboxItem::URL, Col("url", kText)),
      F(&InboxItem::Note, Col("note", kText)),
      F(&InboxItem::Kind, Col("kind", kText).NotNull().Default("'auto'")),
      F(&InboxItem::Status, Col("status", kText).NotNull().Default("'pending'")),
      F(&InboxItem::Result, Col("result", kJson), kOmit),
      F(&InboxItem::CreatedBy, Col("created_by", kUuid).Index()),
      F(&InboxItem::CreatedAt, Col("created_at", kTime)),
      F(&InboxItem::ProcessedAt, Col("processed_at", kTime)),
  });
  return e;
}

}  // namespace model

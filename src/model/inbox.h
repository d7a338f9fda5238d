// Each user's inbox of saved links.
// Declared once in inbox.cpp (Describe<E>); see entity.h for the generic operations.
#pragma once

#include <string>

#include "model/types.h"

namespace model {

struct InboxItem {
  std::string ID;
  std::string URL;
  std::string Note;
  std::string Kind = "auto";
  std::string Status = "pending";
  JSON Result;
  std::string CreatedBy;
  Time CreatedAt;
  OptTime ProcessedAt;
};

template <> const Entity<InboxItem>& Describe<InboxItem>();

}  // namespace model

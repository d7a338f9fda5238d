// Groups: their rosters and chat.
// Declared once in group.cpp (Describe<E>); see entity.h for the generic operations.
#pragma once

#include <string>

#include "model/types.h"

namespace model {

struct Group {
  std::string ID;
  std::string Name;
  std::string CreatedBy;
  Time CreatedAt;
};

struct GroupMember {
  std::string ID;
  std::string GroupID;
  std::string UserID;
  std::string Nickname;
  std::string Role = "member";
  Time CreatedAt;
};

struct GroupMessage {
  std::string ID;
  std::string GroupID;
  std::string UserID;
  std::string Content;
  Time CreatedAt;
};

template <> const Entity<Group>& Describe<Group>();
template <> const Entity<GroupMember>& Describe<GroupMember>();
template <> const Entity<GroupMessage>& Describe<GroupMessage>();

}  // namespace model

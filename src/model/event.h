// Events that can be matched to trips.
// Declared once in event.cpp (Describe<E>); see entity.h for the generic operations.
#pragma once

#include <string>

#include "model/types.h"

namespace model {

struct Event {
  std::string ID;
  std::string Name;
  std::string Description;
  std::string Venue;
  std::string ImageURL;
  double Lat = 0;
  double Lng = 0;
  OptTime StartTime;
  OptTime EndTime;
  std::string Category;
  std::string SourceID;
  std::string SourceURL;
  JSON RawData;
  Time CreatedAt;
};

template <> const Entity<Event>& Describe<Event>();

}  // namespace model

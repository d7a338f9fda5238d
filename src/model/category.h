// Place categories: the fixed set a place may carry, and its subset of
// places for getting there (parking, stations, rentals).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace model {

inline constexpr std::array<std::string_view, 15> validPlaceCategories = {
    "restaurant", "cafe",    "temple",        "museum",   "park",         "hotel",       "attraction", "shopping",
    "market",     "bar",     "parking",       "train_station", "bus_stop", "bike_station", "car_rental"};

inline constexpr std::array<std::string_view, 5> accessPlaceCategories = {"parking", "train_station", "bus_stop",
                                                                          "bike_station", "car_rental"};

// The trimmed text when it is a valid category, else "". Case is kept, so
// "Cafe" is not a category.
std::string NormalizeCategory(std::string_view text);

// Whether the text, unchanged, is one of the access categories.
bool IsTransportCategory(std::string_view text);

}  // namespace model

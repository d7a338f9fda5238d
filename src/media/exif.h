// EXIF metadata of an uploaded image: position, time of capture and every
// tag as text. The bytes are untrusted; anything malformed simply yields
// less (no position, no time, no tags).
#pragma once

#include <boost/json/object.hpp>
#include <optional>
#include <string_view>

#include "core/time.h"

namespace media {

struct ExifInfo {
  std::optional<double> lat, lng;  // decimal degrees, within -90..90 and -180..180
  std::optional<core::Time> takenAt;  // DateTimeOriginal, read as UTC
  // Tag name -> value as text: text as is, numbers in decimal, rationals as
  // "{num den}", several values as "[a b c]". Empty when there is no EXIF.
  boost::json::object tags;
  int orientation = 1;  // 1..8 as the Orientation tag says; 1 when absent
};

// Searches the bytes for an EXIF block ("Exif\0\0" then TIFF-structured
// directories) wherever the container put it.
ExifInfo ExtractExif(std::string_view bytes);

// "2024:07:15 09:30:05" as UTC; nullopt for anything else.
std::optional<core::Time> ParseExifTime(std::string_view text);

}  // namespace media

// Photos and videos, albums, and the links between albums and trips.
// Declared once in photo.cpp (Describe<E>); see entity.h for the generic operations.
#pragma once

#include <string>

#include "model/types.h"

namespace model {

struct Photo {
  std::string ID;
  OptString TripID;
  OptString UserID;  // the uploader
  OptString AlbumID;
  OptString PlaceID;
  std::string R2Key;
  std::string ThumbnailKey;
  std::string PreviewKey;
  std::string MediaType = "photo";
  double Lat = 0;
  double Lng = 0;
  OptTime TakenAt;
  JSON ExifData;
  Time CreatedAt;
};

struct Album {
  std::string ID;
  OptString GroupID;
  std::string Title;
  std::string Description;
  OptString CoverPhotoID;
  Time CreatedAt;
  Time UpdatedAt;
};

struct TripAlbum {
  std::string TripID;
  std::string AlbumID;
};

template <> const Entity<Photo>& Describe<Photo>();
template <> const Entity<Album>& Describe<Album>();
template <> const Entity<TripAlbum>& Describe<TripAlbum>();

}  // namespace model

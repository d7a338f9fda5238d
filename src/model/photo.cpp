/*
 * Gives the photos, albums and trip_albums tables their column lists through Describe
 * specializations. Each one builds its Entity once in a function-local static and returns a
 * reference to it on every later call. Photo links to a trip, a user, an album and a place through
 * indexed uuid columns, and TripAlbum joins trips to albums.
 */
#include "model/photo.h"

#include "model/declare.h"

namespace model {

template <>
const Entity<Photo>& Describe<Photo>() {
  // Besides the indexed single columns, a composite index over lat and lng is declared at the end.
  // The media_type default carries its own single quotes so it reads as the SQL literal 'photo',
  // the same value as the struct's default.
  static const Entity<Photo> e("photos",
                               {
                                   F(&Photo::ID, id()),
                                   F(&Photo::TripID, Col("trip_id", kUuid).Index()),
                                   F(&Photo::UserID, Col("user_id", kUuid).Index()),
                                   F(&Photo::AlbumID, Col("album_id", kUuid).Index()),
                                   F(&Photo::PlaceID, Col("place_id", kUuid).Index()),
                                   F(&Photo::R2Key, Col("r2_key", kText).NotNull()),
                                   F(&Photo::ThumbnailKey, Col("thumbnail_key", kText)),
                                   F(&Photo::PreviewKey, Col("preview_key", kText)),
                                   F(&Photo::MediaType, Col("media_type", kText).NotNull().Default("'photo'"),
                                     "media_type"),
                                   F(&Photo::Lat, Col("lat", kReal), kOmit),
                                   F(&Photo::Lng, Col("lng", kReal), kOmit),
                                   F(&Photo::TakenAt, Col("taken_at", kTime)),
                                   F(&Photo::ExifData, Col("exif_data", kJson), kOmit),
                                   F(&Photo::CreatedAt, Col("created_at", kTime)),
                               },
                               {{"idx_photos_lat_lng", {"lat", "lng"}, false}});
  return e;
}

template <>
const Entity<Album>& Describe<Album>() {
  static const Entity<Album> e("albums", {
      F(&Album::ID, id()),
      F(&Album::GroupID, Col("group_id", kUuid).Index(), kOmit),
      F(&Album::Title, Col("title", kText).NotNull()),
      F(&Album::Description, Col("description", kText), kOmit),
      F(&Album::CoverPhotoID, Col("cover_photo_id", kUuid), kOmit),
      F(&Album::CreatedAt, Col("created_at", kTime)),
      F(&Album::UpdatedAt, Col("updated_at", kTime)),
  });
  return e;
}

template <>
const Entity<TripAlbum>& Describe<TripAlbum>() {
  // Both columns carry PrimaryKey, so the table gets one composite key over trip_id and album_id
  // and each pair can appear only once. The empty braces leave the extra-index list empty so that
  // the constraint list can follow.
  static const Entity<TripAlbum> e(
      "trip_albums",
      {
          F(&TripAlbum::TripID, Col("trip_id", kUuid).PrimaryKey()),
          F(&TripAlbum::AlbumID, Col("album_id", kUuid).PrimaryKey()),
      },
      {}, {fk("fk_trip_albums_trip", "trip_id", "trips"), fk("fk_trip_albums_album", "album_id", "albums")});
  return e;
}

}  // namespace model

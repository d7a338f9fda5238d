export interface Place {
  id: string;
  name: string;
  lat: number;
  lng: number;
  category?: string;
  address?: string;
  group_id?: string;
  country?: string;
  city?: string;
  notes?: string;
  metadata?: Record<string, unknown>;
  google_maps_url?: string;
  google_place_id?: string;
  status?: string;
  source?: string;
  rating?: number;
  created_at?: string;
  updated_at?: string;
}

export interface PlaceWithDistance extends Place {
  distance_meters: number;
}

export interface PlacePage {
  data: Place[];
  total: number;
  page: number;
  limit: number;
}

// One country and city of the saved places, with how many are there.
export interface PlaceArea {
  country: string;
  city: string;
  count: number;
}

export interface Reaction {
  id: string;
  user_id: string;
  place_id: string;
  type: string;
  rating: number | null;
  created_at?: string;
}

export interface PlacePhoto {
  id: string;
  thumbnail_url?: string;
  preview_url?: string;
  original_url?: string;
  media_type?: string;
  taken_at?: string | null;
  created_at?: string;
}

// The 409 body of a delete refused because trips still use the place.
export interface PlaceReferences {
  error: string;
  code: 'HAS_REFERENCES';
  trip_count: number;
  access_point_count: number;
  photo_count: number;
}

// The places one arrives or leaves by.
export const ACCESS_CATEGORIES = ['parking', 'train_station', 'bus_stop', 'bike_station', 'car_rental'] as const;

export const PLACE_CATEGORIES = [
  'restaurant', 'cafe', 'temple', 'museum', 'park', 'hotel', 'attraction', 'shopping', 'market', 'bar',
  ...ACCESS_CATEGORIES,
] as const;
export type PlaceCategory = (typeof PLACE_CATEGORIES)[number];

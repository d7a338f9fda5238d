export interface Place {
  id: string;
  name: string;
  lat: number;
  lng: number;
  category?: string;
  address?: string;
  group_id?: string;
}

// What GET /api/resolve-url read from a shared link.
export interface ResolvedLink {
  url: string;
  name?: string;
  lat?: number;
  lng?: number;
}

// One hit of a place search, a nearby search or a lodging search.
export interface PlaceHit {
  name: string;
  address?: string;
  country?: string;
  city?: string;
  lat: number;
  lng: number;
  category?: string;
  type?: string;
  google_maps_url?: string;
  rating?: number;
  rating_count?: number;
  opening_hours?: string[];
  phone?: string;
  website?: string;
  price_level?: string;
  source?: string;
  google_place_id?: string;
}

// Where a new place goes: a group the caller belongs to, or the group of a
// trip the caller edits (also one reached through a share link).
export type PlaceScope = { group_id: string } | { trip_id: string };

// The outside lookups that find a new place: a shared map link read by the
// server, and the paid searches by name, around a point and for lodging.
import { request } from '../../lib/api';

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

export const resolveLink = (url: string, signal?: AbortSignal) =>
  request<ResolvedLink>('GET', '/api/resolve-url', { query: { url }, signal });
export const searchPlaces = (q: string, signal?: AbortSignal) =>
  request<{ data: PlaceHit[] | null }>('GET', '/api/search-place', { query: { q, limit: 8 }, signal });
export const searchNearby = (query: { lat: number; lng: number; type: string }, signal?: AbortSignal) =>
  request<{ data: PlaceHit[] | null }>('GET', '/api/search-nearby', { query, signal });
export const searchLodging = (
  query: { destination: string; checkin?: string; checkout?: string; lat?: number; lng?: number },
  signal?: AbortSignal,
) => request<{ data: PlaceHit[] | null }>('GET', '/api/search-accommodation', { query, signal });

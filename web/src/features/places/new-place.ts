// A new saved place from what a lookup found: the body POST /api/places
// takes, with a search hit's details kept in `metadata`.
import type { PlaceHit, PlaceScope } from './lookups';
import { PLACE_CATEGORIES, type PlaceCategory } from './types';

export { PLACE_CATEGORIES, type PlaceCategory };

export function knownCategory(value: string | undefined): PlaceCategory | '' {
  return (PLACE_CATEGORIES as readonly string[]).includes(value ?? '') ? (value as PlaceCategory) : '';
}

// What the user confirms before saving: a name, a position, a category,
// and where it came from.
export interface Draft {
  name: string;
  lat: number;
  lng: number;
  category: PlaceCategory | '';
  address?: string;
  hit?: PlaceHit;
  mapsUrl?: string;
}

// The hit's details worth keeping with the place; absent ones are left out.
const DETAILS: [keyof PlaceHit, string][] = [
  ['rating', 'rating'],
  ['rating_count', 'rating_count'],
  ['opening_hours', 'opening_hours'],
  ['phone', 'phone'],
  ['website', 'website'],
  ['price_level', 'price_level'],
];

export function placeBody(draft: Draft, scope: PlaceScope): Record<string, unknown> {
  const body: Record<string, unknown> = { ...scope, name: draft.name.trim(), lat: draft.lat, lng: draft.lng };
  if (draft.category) body.category = draft.category;
  const hit = draft.hit;
  const address = draft.address ?? hit?.address;
  if (address) body.address = address;
  const mapsUrl = draft.mapsUrl ?? hit?.google_maps_url;
  if (mapsUrl) body.google_maps_url = mapsUrl;
  if (!hit) return body;
  if (hit.google_place_id) body.google_place_id = hit.google_place_id;
  if (hit.country) body.country = hit.country;
  if (hit.city) body.city = hit.city;
  const metadata: Record<string, unknown> = {};
  for (const [from, to] of DETAILS) {
    const v = hit[from];
    if (v !== undefined && v !== '' && !(Array.isArray(v) && v.length === 0)) metadata[to] = v;
  }
  if (Object.keys(metadata).length > 0) body.metadata = metadata;
  return body;
}

export function draftFromHit(hit: PlaceHit): Draft {
  return { name: hit.name, lat: hit.lat, lng: hit.lng, category: knownCategory(hit.category), address: hit.address, hit };
}

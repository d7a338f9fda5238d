// What the places screen asks the server for: its filters as query
// parameters, and the map's view as a box.
import type { MapBounds } from '../../lib/map/types';
import type { Place, PlaceArea } from './types';

export interface PlaceFilters {
  q: string;
  categories: string[];
  country: string;
  city: string;
  groupId: string;
}

export const noFilters = (): PlaceFilters => ({ q: '', categories: [], country: '', city: '', groupId: '' });

export const PAGE_SIZE = 50;

export function placeQuery(f: PlaceFilters, page = 1): Record<string, string | number> {
  const query: Record<string, string | number> = {};
  const q = f.q.trim();
  if (q) query.q = q;
  if (f.categories.length > 0) query.category = f.categories.join(',');
  if (f.country) query.country = f.country;
  if (f.country && f.city) query.city = f.city;
  if (f.groupId) query.group_id = f.groupId;
  query.page = page;
  query.limit = PAGE_SIZE;
  return query;
}

// Whether anything narrows the list (the group alone does not: it is where
// one looks, not what one looks for).
export function narrowed(f: PlaceFilters): boolean {
  return f.q.trim() !== '' || f.categories.length > 0 || f.country !== '';
}

export function boundsQuery(b: MapBounds, groupId: string): Record<string, string | number> {
  const query: Record<string, string | number> = { sw_lat: b.south, sw_lng: b.west, ne_lat: b.north, ne_lng: b.east };
  if (groupId) query.group_id = groupId;
  return query;
}

export function countries(areas: PlaceArea[]): string[] {
  return [...new Set(areas.map((a) => a.country))];
}

export function citiesOf(areas: PlaceArea[], country: string): string[] {
  return [...new Set(areas.filter((a) => a.country === country && a.city).map((a) => a.city))];
}

export function toggled(list: string[], item: string): string[] {
  return list.includes(item) ? list.filter((x) => x !== item) : [...list, item];
}

// The same filters applied here, to places the map found in its view (the
// box knows nothing but the group): the group, exact categories, country and city, and the
// search text anywhere in name, address, city or notes, ignoring case.
export function matches(p: Place, f: PlaceFilters): boolean {
  if (f.groupId && p.group_id !== f.groupId) return false;
  if (f.categories.length > 0 && !f.categories.includes(p.category ?? '')) return false;
  if (f.country && p.country !== f.country) return false;
  if (f.country && f.city && p.city !== f.city) return false;
  const q = f.q.trim().toLowerCase();
  return !q || [p.name, p.address, p.city, p.notes].some((text) => (text ?? '').toLowerCase().includes(q));
}

// The rules behind a place's details: its map link, its ratings, what a
// refused delete means, and which edits may be sent.
import { ApiError } from '../../lib/api';
import type { MessageKey } from '../../lib/i18n/zh-TW';
import { PLACE_CATEGORIES, type Place, type PlaceReferences, type Reaction } from './types';

const httpURL = /^https?:\/\//i;

// The stored link when it is a web address (a stored "javascript:" must
// never become a link), else a search for the name at its position.
export function mapsLink(p: Pick<Place, 'name' | 'lat' | 'lng' | 'google_maps_url'>): string {
  const stored = p.google_maps_url?.trim() ?? '';
  if (httpURL.test(stored)) return stored;
  const where = p.lat === 0 && p.lng === 0 ? p.name : `${p.name} ${p.lat},${p.lng}`;
  return `https://www.google.com/maps/search/?api=1&query=${encodeURIComponent(where)}`;
}

// The address with its city and country, each only when the address does
// not already name it (a looked-up address usually does).
export function addressLine(p: Pick<Place, 'address' | 'city' | 'country'>): string {
  const address = p.address?.trim() ?? '';
  const named = address.toLocaleLowerCase();
  const extra = [p.city, p.country].map((s) => s?.trim() ?? '').filter((s) => s && !named.includes(s.toLocaleLowerCase()));
  return [address, ...extra].filter(Boolean).join(', ');
}

export interface Rater {
  userId: string;
  /** null when the rater is no longer on the group's roster. */
  name: string | null;
  rating: number;
}

export interface RatingSummary {
  average: number | null;
  mine: number | null;
  raters: Rater[];
}

// Ratings of the group's members; someone no longer on the roster still
// counts, without a name.
export function ratingSummary(reactions: Reaction[], me: string, roster: Map<string, string>): RatingSummary {
  const raters = reactions
    .filter((r) => r.type === 'rated' && typeof r.rating === 'number')
    .map((r) => ({ userId: r.user_id, name: roster.get(r.user_id) ?? null, rating: r.rating as number }));
  const average = raters.length ? raters.reduce((s, r) => s + r.rating, 0) / raters.length : null;
  const mine = raters.find((r) => r.userId === me)?.rating ?? null;
  return { average, mine, raters };
}

// The counts of a delete refused because trips use the place, else null.
export function referencesOf(err: unknown): PlaceReferences | null {
  if (!(err instanceof ApiError) || err.status !== 409 || err.code !== 'HAS_REFERENCES') return null;
  const b = (err.body ?? {}) as Partial<PlaceReferences>;
  return {
    error: err.message,
    code: 'HAS_REFERENCES',
    trip_count: Number(b.trip_count ?? 0),
    access_point_count: Number(b.access_point_count ?? 0),
    photo_count: Number(b.photo_count ?? 0),
  };
}

// The editable fields as a form holds them: text, numbers as typed.
export interface PlaceForm {
  name: string;
  category: string;
  address: string;
  city: string;
  country: string;
  notes: string;
  google_maps_url: string;
  lat: string;
  lng: string;
}
export type FormField = keyof PlaceForm;

export function formOf(p: Place): PlaceForm {
  return {
    name: p.name,
    category: p.category ?? '',
    address: p.address ?? '',
    city: p.city ?? '',
    country: p.country ?? '',
    notes: p.notes ?? '',
    google_maps_url: p.google_maps_url ?? '',
    lat: String(p.lat ?? 0),
    lng: String(p.lng ?? 0),
  };
}

// Lengths in characters, as the server bounds them.
const TEXT_LIMITS: Record<Exclude<FormField, 'lat' | 'lng'>, number> = {
  name: 300, category: 300, address: 300, city: 300, country: 300, notes: 20000, google_maps_url: 4096,
};
const POSITION_LIMITS = { lat: 90, lng: 180 } as const;

export interface EditCheck {
  changes: Record<string, string | number>;
  errors: Partial<Record<FormField, { key: MessageKey; params?: Record<string, number> }>>;
}

// The fields that differ from the stored place, or why the form cannot be sent.
export function checkEdits(form: PlaceForm, stored: Place): EditCheck {
  const before = formOf(stored);
  const out: EditCheck = { changes: {}, errors: {} };
  for (const [field, max] of Object.entries(TEXT_LIMITS) as [keyof typeof TEXT_LIMITS, number][]) {
    const value = field === 'name' ? form.name.trim() : form[field];
    if ([...value].length > max) out.errors[field] = { key: 'places.tooLong', params: { max } };
    else if (value !== before[field]) out.changes[field] = value;
  }
  if (!form.name.trim()) out.errors.name = { key: 'places.nameRequired' };
  if (form.category && !(PLACE_CATEGORIES as readonly string[]).includes(form.category)) out.errors.category = { key: 'places.badCategory' };
  const link = form.google_maps_url.trim();
  if (link && !httpURL.test(link)) out.errors.google_maps_url = { key: 'places.badLink' };
  for (const [field, max] of Object.entries(POSITION_LIMITS) as ['lat' | 'lng', number][]) {
    const text = form[field].trim();
    const n = Number(text);
    if (text === '' || !Number.isFinite(n) || Math.abs(n) > max) out.errors[field] = { key: 'places.badPosition', params: { max } };
    else if (n !== Number(before[field])) out.changes[field] = n;
  }
  return out;
}

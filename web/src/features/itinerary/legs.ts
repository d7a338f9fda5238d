// Travel legs between the stops of the plan. The server stores each leg on
// the arriving stop, computed from the stop that preceded it then; a move
// since makes it describe another route.
import { allLists, type Itinerary } from './itinerary';
import type { TransitLeg, TripPlaceRow } from './types';

export const LEG_MODES = ['auto', 'walk', 'drive', 'bicycle', 'transit'] as const;
export type LegMode = (typeof LEG_MODES)[number];

// The mode a stop's leg is fixed to, or "auto".
export function modeOf(stop: TripPlaceRow): LegMode {
  const m = stop.transit_mode_override;
  return (LEG_MODES as readonly string[]).includes(m ?? '') ? (m as LegMode) : 'auto';
}

export const MODE_ICONS: Record<string, string> = { walk: '🚶', drive: '🚗', bicycle: '🚲', transit: '🚆' };

export interface LegView {
  stop: TripPlaceRow;
  prev: TripPlaceRow;
  leg: TransitLeg | null;
  stale: boolean; // computed from another place than the stop now before it
}

const positioned = (s: TripPlaceRow) => !((s.lat ?? 0) === 0 && (s.lng ?? 0) === 0);

// The stops one travels through: days 1…n in display order (the shortlist and
// backups are not travelled), without places that have no position.
export function travelSequence(it: Itinerary): TripPlaceRow[] {
  return allLists(it)
    .filter((l) => l.kind !== 'shortlist')
    .flatMap((l) => l.stops)
    .filter((s) => !s.is_backup && positioned(s));
}

function legOf(value: unknown): TransitLeg | null {
  if (!value || typeof value !== 'object') return null;
  const v = value as Partial<TransitLeg>;
  if (typeof v.mode !== 'string' || typeof v.min !== 'number') return null;
  return { mode: v.mode, min: v.min, distance_m: v.distance_m ?? 0, from_place_id: v.from_place_id ?? '' };
}

// Every stop that has a stop before it in the sequence, with its leg.
export function legViews(it: Itinerary): Map<string, LegView> {
  const seq = travelSequence(it);
  const views = new Map<string, LegView>();
  for (let i = 1; i < seq.length; i++) {
    const leg = legOf(seq[i].transit_from_prev);
    views.set(seq[i].id, { stop: seq[i], prev: seq[i - 1], leg, stale: leg !== null && leg.from_place_id !== seq[i - 1].place_id });
  }
  return views;
}

// "0.9 km", "12 km", or metres below 100 m.
export function distanceText(m: number): string {
  if (m < 100) return `${Math.round(m)} m`;
  const km = m / 1000;
  return `${km < 10 ? km.toFixed(1) : Math.round(km)} km`;
}

// Stops as map marks: numbered within their day, coloured by day, the day's
// access points as squares, and one line per day through its stops in order.
import type { MapLine, MapMarker } from './types';

// Day 0 (the shortlist) is grey; days cycle through colours that keep white
// numbers readable (each at least 4.5:1 against white).
const SHORTLIST = '#5f6b66';
const DAYS = ['#00694c', '#1f5fa8', '#a4262c', '#7b4bb0', '#9a5b00', '#00707a', '#b0306f', '#4f6a1f'];

export const ROUTE = '#00694c';

export function dayColor(day: number): string {
  return day <= 0 ? SHORTLIST : DAYS[(day - 1) % DAYS.length];
}

export interface PlotPoint {
  name: string;
  lat?: number | null;
  lng?: number | null;
}

export interface PlotStop extends PlotPoint {
  id: string;
  day: number;
  arrival?: PlotPoint | null;
  departure?: PlotPoint | null;
}

// 0/0 is how a place without a position is stored.
export function located(p: PlotPoint | null | undefined): p is PlotPoint & { lat: number; lng: number } {
  return !!p && typeof p.lat === 'number' && typeof p.lng === 'number' && Number.isFinite(p.lat) &&
    Number.isFinite(p.lng) && !(p.lat === 0 && p.lng === 0);
}

const ACCESS = [
  ['arrival', '↓'],
  ['departure', '↑'],
] as const;

export const ACCESS_SEP = '~';

// The stop a mark stands for: an access point's mark carries its stop's id first.
export const stopOfMark = (markId: string) => markId.split(ACCESS_SEP)[0];

// Stops in their order; numbers count each day's located stops from 1.
export function stopMarkers(stops: PlotStop[], accessTitle: (kind: 'arrival' | 'departure', name: string) => string): MapMarker[] {
  const counts = new Map<number, number>();
  const out: MapMarker[] = [];
  for (const s of stops) {
    const color = dayColor(s.day);
    if (located(s)) {
      const n = (counts.get(s.day) ?? 0) + 1;
      counts.set(s.day, n);
      out.push({ id: s.id, lat: s.lat, lng: s.lng, label: String(n), title: `${n}. ${s.name}`, color, kind: 'stop' });
    }
    for (const [kind, arrow] of ACCESS) {
      const p = s[kind];
      if (located(p)) {
        out.push({ id: `${s.id}${ACCESS_SEP}${kind}`, lat: p.lat, lng: p.lng, label: arrow, title: accessTitle(kind, p.name), color, kind: 'access' });
      }
    }
  }
  return out;
}

// One line per day with at least two located stops; the shortlist is not travelled.
export function dayLines(stops: PlotStop[]): MapLine[] {
  const byDay = new Map<number, [number, number][]>();
  for (const s of stops) {
    if (s.day <= 0 || !located(s)) continue;
    byDay.set(s.day, [...(byDay.get(s.day) ?? []), [s.lng, s.lat]]);
  }
  return [...byDay]
    .filter(([, c]) => c.length >= 2)
    .map(([day, coordinates]) => ({ id: `day-${day}`, coordinates, color: dayColor(day) }));
}

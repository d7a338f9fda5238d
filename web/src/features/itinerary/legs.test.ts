import { describe, expect, it } from 'vitest';
import { applyMove, buildItinerary } from './itinerary';
import { distanceText, legViews, travelSequence } from './legs';
import type { Slot, TripPlaceRow } from './types';

function row(id: string, day: number, order: number, extra: Partial<TripPlaceRow> = {}): TripPlaceRow {
  return {
    id, trip_id: 't', place_id: `p${id}`, slot_id: null, is_backup: false, day_number: day, order, place_name: id,
    container_id: `c${day}`, container_kind: day === 0 ? 'shortlist' : 'unscheduled', lat: 35, lng: 135, ...extra,
  };
}
const leg = (from: string, min = 12) => ({ mode: 'walk', min, distance_m: 900, from_place_id: `p${from}` });
const dinner: Slot = { id: 'D', trip_id: 't', day_number: 1, slot_type: 'dinner', start_time: '18:00', end_time: '20:00', order: 0 };

const rows = [
  row('short', 0, 0),
  row('a', 1, 0),
  row('zero', 1, 1, { lat: 0, lng: 0 }), // no position: not travelled
  row('spare', 1, 2, { is_backup: true }),
  row('b', 1, 3, { transit_from_prev: leg('a') }),
  row('c', 1, 0, { slot_id: 'D', container_kind: 'block', transit_from_prev: leg('b') }),
  row('d', 2, 0, { transit_from_prev: leg('a') }), // computed before c was added
  row('e', 2, 1),
];

describe('travel legs', () => {
  const plan = buildItinerary(rows, [dinner], 2);

  it('travels days in display order: the day, then its blocks, then the next day', () => {
    expect(travelSequence(plan).map((s) => s.id)).toEqual(['a', 'b', 'c', 'd', 'e']);
  });

  it('gives each stop after the first its leg, marking legs from another place', () => {
    const views = legViews(plan);
    expect([...views.values()].map((v) => [v.stop.id, v.prev.id, v.leg?.min ?? null, v.stale])).toEqual([
      ['b', 'a', 12, false],
      ['c', 'b', 12, false],
      ['d', 'c', 12, true], // a day's first stop: the leg from the last stop of the day before
      ['e', 'd', null, false],
    ]);
  });

  it('follows moves: a leg turns stale when another stop comes before it, and fresh when its own comes back', () => {
    const moved = applyMove(plan, 'd', 'day-1', 1); // d right after a: a, d, b, c, e
    const views = legViews(moved);
    expect(['d', 'b', 'c'].map((id) => [views.get(id)?.prev.id, views.get(id)?.stale])).toEqual([
      ['a', false],
      ['d', true],
      ['b', false],
    ]);
  });

  it.each([
    [40, '40 m'],
    [900, '0.9 km'],
    [1250, '1.3 km'],
    [23_400, '23 km'],
  ])('%i m reads %s', (m, text) => {
    expect(distanceText(m)).toBe(text);
  });
});

import { describe, expect, it } from 'vitest';
import { applyMove, buildItinerary, planMove } from './itinerary';
import type { Slot, TripPlaceRow } from './types';

function row(id: string, place: string, day: number, order: number, slot: string | null = null): TripPlaceRow {
  return {
    id, trip_id: 't', place_id: place, slot_id: slot, is_backup: false, day_number: day, order, place_name: place,
    container_id: slot ?? `c${day}`, container_kind: day === 0 ? 'shortlist' : slot ? 'block' : 'unscheduled',
  };
}
const lunch: Slot = { id: 'L', trip_id: 't', day_number: 2, slot_type: 'lunch', start_time: '12:00', end_time: '13:00', order: 0 };
const dinner: Slot = { id: 'D', trip_id: 't', day_number: 2, slot_type: 'dinner', start_time: '18:00', end_time: '20:00', order: 1 };

const rows = [
  row('s1', 'pA', 0, 0),
  row('s2', 'pB', 1, 1),
  row('s3', 'pC', 1, 0),
  row('s4', 'pD', 2, 0, 'L'),
  row('s5', 'pA', 2, 0), // the same place as s1, on another list
];

describe('building the lists', () => {
  it('puts each stop in its list, in order, with empty days and blocks', () => {
    const it = buildItinerary(rows, [dinner, lunch], 3);
    expect(it.shortlist.stops.map((s) => s.id)).toEqual(['s1']);
    expect(it.days.map((d) => d.number)).toEqual([1, 2, 3]);
    expect(it.days[0].unscheduled.stops.map((s) => s.id)).toEqual(['s3', 's2']);
    expect(it.days[1].blocks.map((b) => b.key)).toEqual(['block-L', 'block-D']);
    expect(it.days[1].blocks[0].stops.map((s) => s.id)).toEqual(['s4']);
    expect(it.days[1].unscheduled.stops.map((s) => s.id)).toEqual(['s5']);
    expect(it.days[2].unscheduled.stops).toEqual([]);
  });

  it('keeps a stop whose block is missing from the slot list', () => {
    const it = buildItinerary([row('x', 'pX', 1, 0, 'gone')], [], 1);
    expect(it.days[0].blocks.map((b) => [b.key, b.stops.length])).toEqual([['block-gone', 1]]);
  });
});

describe('planning a move', () => {
  const it3 = buildItinerary(rows, [lunch, dinner], 3);

  it('reorders within a list through the reorder endpoint when every place is there once', () => {
    expect(planMove(it3, 's2', 'day-1', 0)).toEqual([
      { kind: 'reorder', items: [{ place_id: 'pB', day_number: 1, order: 0 }, { place_id: 'pC', day_number: 1, order: 1 }] },
    ]);
    expect(planMove(it3, 's3', 'day-1', 0)).toEqual([]);
  });

  it('changes stops one by one when a place appears twice in the trip', () => {
    const twice = buildItinerary([...rows, row('s6', 'pE', 2, 1)], [lunch], 3);
    expect(planMove(twice, 's6', 'day-2', 0)).toEqual([
      { kind: 'stop', stopId: 's6', body: { order: 0 } },
      { kind: 'stop', stopId: 's5', body: { order: 1 } },
    ]);
  });

  it.each([
    ['into a block', 's2', 'block-L', 0, { slot_id: 'L', order: 0 }],
    ['out of a block to a day', 's4', 'day-3', 0, { slot_id: '', day_number: 3, order: 0 }],
    ['to the shortlist, at the end', 's3', 'shortlist', 9, { slot_id: '', day_number: 0, order: 1 }],
    ['between days', 's3', 'day-2', 1, { slot_id: '', day_number: 2, order: 1 }],
  ])('across lists: %s', (_n, stop, target, index, body) => {
    const changes = planMove(it3, stop, target, index);
    expect(changes[0]).toEqual({ kind: 'stop', stopId: stop, body });
  });

  it('renumbers both lists after a move between them, per stop where a place is there twice', () => {
    // s2 (day 1, order 1) into the lunch block before s4; day 1 keeps s3 at 0.
    expect(planMove(it3, 's2', 'block-L', 0)).toEqual([
      { kind: 'stop', stopId: 's2', body: { slot_id: 'L', order: 0 } },
      { kind: 'reorder', items: [{ place_id: 'pB', day_number: 2, order: 0 }, { place_id: 'pD', day_number: 2, order: 1 }] },
    ]);
    // s3 leaves day 1 first: s2 moves up; day 2 holds pA, which is also on the shortlist.
    expect(planMove(it3, 's3', 'day-2', 0)).toEqual([
      { kind: 'stop', stopId: 's3', body: { slot_id: '', day_number: 2, order: 0 } },
      { kind: 'stop', stopId: 's5', body: { order: 1 } },
      { kind: 'reorder', items: [{ place_id: 'pB', day_number: 1, order: 0 }] },
    ]);
  });

  it('moves a copy on screen and leaves the original alone', () => {
    const after = applyMove(it3, 's3', 'day-2', 0);
    expect(after.days[1].unscheduled.stops.map((s) => [s.id, s.order, s.day_number])).toEqual([['s3', 0, 2], ['s5', 1, 2]]);
    expect(after.days[0].unscheduled.stops.map((s) => s.id)).toEqual(['s2']);
    expect(it3.days[0].unscheduled.stops.map((s) => s.id)).toEqual(['s3', 's2']);
  });
});

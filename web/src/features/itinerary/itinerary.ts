// The itinerary as the screen shows it: a shortlist, then per day the
// unscheduled stops and the time blocks; and how a move on screen becomes
// requests to the server.
import type { Slot, TripPlaceRow } from './types';

export type ListKind = 'shortlist' | 'unscheduled' | 'block';

export interface StopList {
  key: string; // "shortlist", "day-2", "block-<slot id>"
  kind: ListKind;
  day: number; // 0 for the shortlist
  slot?: Slot;
  stops: TripPlaceRow[];
}

export interface Day {
  number: number;
  unscheduled: StopList;
  blocks: StopList[];
}

export interface Itinerary {
  shortlist: StopList;
  days: Day[];
}

export function listKey(kind: ListKind, day: number, slotId?: string | null): string {
  if (kind === 'shortlist') return 'shortlist';
  if (kind === 'block') return `block-${slotId}`;
  return `day-${day}`;
}

const byOrder = (a: { order: number }, b: { order: number }) => a.order - b.order;

export function buildItinerary(rows: TripPlaceRow[], slots: Slot[], dayCount: number): Itinerary {
  const shortlist: StopList = { key: 'shortlist', kind: 'shortlist', day: 0, stops: [] };
  const days: Day[] = [];
  const dayOf = (n: number): Day => {
    let d = days.find((x) => x.number === n);
    if (!d) {
      d = { number: n, unscheduled: { key: listKey('unscheduled', n), kind: 'unscheduled', day: n, stops: [] }, blocks: [] };
      days.push(d);
    }
    return d;
  };
  for (let n = 1; n <= dayCount; n++) dayOf(n);
  const blocks = new Map<string, StopList>();
  for (const s of [...slots].sort(byOrder)) {
    const list: StopList = { key: listKey('block', s.day_number, s.id), kind: 'block', day: s.day_number, slot: s, stops: [] };
    blocks.set(s.id, list);
    dayOf(s.day_number).blocks.push(list);
  }
  for (const r of rows) {
    if (r.container_kind === 'shortlist' || r.day_number === 0) shortlist.stops.push(r);
    else if (r.slot_id) {
      let list = blocks.get(r.slot_id);
      if (!list) {
        // A block the slot list did not name (read at another moment): made from the row.
        const slot: Slot = {
          id: r.slot_id, trip_id: r.trip_id, day_number: r.day_number, slot_type: r.slot_type ?? 'free',
          start_time: '', end_time: '', order: 0,
        };
        list = { key: listKey('block', r.day_number, r.slot_id), kind: 'block', day: r.day_number, slot, stops: [] };
        blocks.set(r.slot_id, list);
        dayOf(r.day_number).blocks.push(list);
      }
      list.stops.push(r);
    } else dayOf(r.day_number).unscheduled.stops.push(r);
  }
  for (const l of [shortlist, ...days.flatMap((d) => [d.unscheduled, ...d.blocks])]) l.stops.sort(byOrder);
  days.sort((a, b) => a.number - b.number);
  for (const d of days) d.blocks.sort((a, b) => (a.slot!.order - b.slot!.order) || a.slot!.start_time.localeCompare(b.slot!.start_time));
  return { shortlist, days };
}

export function allLists(it: Itinerary): StopList[] {
  return [it.shortlist, ...it.days.flatMap((d) => [d.unscheduled, ...d.blocks])];
}

export type Change =
  | { kind: 'reorder'; items: { place_id: string; day_number: number; order: number }[] }
  | { kind: 'stop'; stopId: string; body: Record<string, unknown> };

// The body that puts a stop into a list.
export function containerBody(target: StopList): Record<string, unknown> {
  if (target.kind === 'block') return { slot_id: target.slot!.id };
  return { slot_id: '', day_number: target.day };
}

// Requests that give `stops` the orders 0, 1, 2… in `list`. The reorder
// endpoint names places, so it moves every stop of a place: it is used only
// when each place of the list has exactly one stop in the trip; otherwise
// each stop whose order changes is sent on its own. `moved` was already sent.
function renumber(list: StopList, stops: TripPlaceRow[], uses: Map<string, number>, moved?: string): Change[] {
  if (stops.every((s, i) => s.order === i || s.id === moved)) return [];
  if (stops.every((s) => uses.get(s.place_id) === 1)) {
    return [{ kind: 'reorder', items: stops.map((s, i) => ({ place_id: s.place_id, day_number: list.day, order: i })) }];
  }
  return stops.flatMap((s, i) => (s.order === i || s.id === moved ? [] : [{ kind: 'stop' as const, stopId: s.id, body: { order: i } }]));
}

// Requests that move `stopId` to position `index` of the list `targetKey`
// (counted without the stop itself). A move to another list sends the stop
// there first, then renumbers both lists.
export function planMove(it: Itinerary, stopId: string, targetKey: string, index: number): Change[] {
  const lists = allLists(it);
  const source = lists.find((l) => l.stops.some((s) => s.id === stopId));
  const target = lists.find((l) => l.key === targetKey);
  if (!source || !target) return [];
  const stop = source.stops.find((s) => s.id === stopId)!;
  const rest = target.stops.filter((s) => s.id !== stopId);
  const at = Math.max(0, Math.min(index, rest.length));
  const next = [...rest.slice(0, at), stop, ...rest.slice(at)];
  const uses = new Map<string, number>();
  for (const s of lists.flatMap((l) => l.stops)) uses.set(s.place_id, (uses.get(s.place_id) ?? 0) + 1);

  if (source === target) {
    if (next.every((s, i) => s.id === target.stops[i].id)) return [];
    return renumber(target, next.map((s) => ({ ...s, order: s.id === stopId ? -1 : s.order })), uses);
  }
  return [
    { kind: 'stop', stopId, body: { ...containerBody(target), order: at } },
    ...renumber(target, next, uses, stopId),
    ...renumber(source, source.stops.filter((s) => s.id !== stopId), uses),
  ];
}

// Applies a move locally (for an immediate screen update before the reload).
export function applyMove(it: Itinerary, stopId: string, targetKey: string, index: number): Itinerary {
  // A JSON copy: the lists may hold reactive proxies, which structuredClone refuses.
  const copy: Itinerary = JSON.parse(JSON.stringify(it));
  const lists = allLists(copy);
  const source = lists.find((l) => l.stops.some((s) => s.id === stopId));
  const target = lists.find((l) => l.key === targetKey);
  if (!source || !target) return it;
  const stop = source.stops.find((s) => s.id === stopId)!;
  source.stops = source.stops.filter((s) => s.id !== stopId);
  const at = Math.max(0, Math.min(index, target.stops.length));
  target.stops.splice(at, 0, stop);
  target.stops.forEach((s, i) => {
    s.order = i;
    s.day_number = target.day;
    s.slot_id = target.kind === 'block' ? target.slot!.id : null;
    s.container_kind = target.kind;
  });
  return copy;
}

// The list holding a stop, and the stop's position in it.
export function placeOf(it: Itinerary, stopId: string): { list: StopList; index: number } | null {
  for (const list of allLists(it)) {
    const index = list.stops.findIndex((s) => s.id === stopId);
    if (index >= 0) return { list, index };
  }
  return null;
}

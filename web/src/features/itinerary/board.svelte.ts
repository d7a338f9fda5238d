// The itinerary screen's shared state: the trip with its stops and blocks,
// the moved view shown while a move is being sent, and the drag in progress.
// Made once per screen (its loader stops with the screen).
import { dayCount } from '../../lib/dates';
import { errorText } from '../../lib/errors';
import { loader, type Loaded } from '../../lib/load.svelte';
import { toast } from '../../lib/toasts.svelte';
import { getTrip } from '../trips/api';
import type { Trip } from '../trips/types';
import { listSlots, listStops, reorderStops, updateStop } from './api';
import { allLists, applyMove, buildItinerary, planMove, staleLegs, type Change, type Itinerary, type StopList } from './itinerary';
import type { Slot, TripPlaceRow } from './types';

export interface PlanData {
  trip: Trip;
  rows: TripPlaceRow[];
  slots: Slot[];
}

export class Board {
  readonly data: Loaded<PlanData>;
  shown = $state<Itinerary | null>(null);
  stale = $state(new Set<string>());
  busy = $state(false);
  dragging = $state<string | null>(null);
  dropTarget = $state<string | null>(null);

  trip = $derived.by(() => this.data.data?.trip);
  days = $derived(this.trip ? dayCount(this.trip.start_date, this.trip.end_date) : 0);
  editor = $derived(this.trip?.role === 'editor');
  it = $derived.by(() => this.shown ?? (this.data.data ? buildItinerary(this.data.data.rows, this.data.data.slots, this.days) : null));
  lists = $derived(this.it ? allLists(this.it) : []);

  // Changes run one after another, each followed by a reload, so a quick
  // second action waits for the first instead of being lost.
  private queue: Promise<void> = Promise.resolve();

  constructor(readonly tripId: string) {
    this.data = loader(async (signal) => {
      const [trip, rows, slots] = await Promise.all([
        getTrip(tripId, signal),
        listStops(tripId, signal),
        listSlots(tripId, signal),
      ]);
      return { trip, rows: rows.data, slots: slots.data };
    }, { key: `trip:${tripId}` });
  }

  list(key: string): StopList | undefined {
    return this.lists.find((l) => l.key === key);
  }

  act(work: () => Promise<unknown>): Promise<void> {
    this.queue = this.queue.then(async () => {
      this.busy = true;
      try {
        await work();
      } catch (err) {
        toast(errorText(err), 'error');
      } finally {
        this.shown = null;
        await this.data.reload();
        this.busy = false;
      }
    });
    return this.queue;
  }

  move(stopId: string, targetKey: string, index: number): void {
    if (!this.editor) return;
    void this.act(async () => {
      const it = this.it;
      if (!it) return;
      const changes = planMove(it, stopId, targetKey, index);
      if (changes.length === 0) return;
      const after = applyMove(it, stopId, targetKey, index);
      this.shown = after;
      await this.send(changes);
      this.stale = new Set([...this.stale, ...staleLegs(it, after)]);
    });
  }

  moveToEnd(stopId: string, targetKey: string): void {
    const target = this.list(targetKey);
    if (target) this.move(stopId, targetKey, target.stops.filter((s) => s.id !== stopId).length);
  }

  private async send(changes: Change[]): Promise<void> {
    for (const c of changes) {
      if (c.kind === 'reorder') await reorderStops(this.tripId, c.items);
      else await updateStop(this.tripId, c.stopId, c.body);
    }
  }
}

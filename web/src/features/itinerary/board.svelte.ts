// The itinerary screen's shared state: the trip with its stops and blocks,
// the moved view shown while moves are being sent, the drag in progress and
// the one stop menu. Made once per screen (its loader stops with the screen).
import { auth } from '../../lib/auth.svelte';
import { isUp } from '../../lib/connectivity.svelte';
import { dayCount } from '../../lib/dates';
import { errorText } from '../../lib/errors';
import { t } from '../../lib/i18n/index.svelte';
import { loader, type Loaded } from '../../lib/load.svelte';
import { toast } from '../../lib/toasts.svelte';
import { getTrip } from '../trips/api';
import type { Trip } from '../trips/types';
import { listSlots, listStops, reorderStops, updateStop } from './api';
import type { DragHost, DragTarget } from './drag';
import { allLists, applyMove, buildItinerary, planMove, type Change, type Itinerary, type StopList } from './itinerary';
import { legViews } from './legs';
import type { Slot, TripPlaceRow } from './types';

export interface PlanData {
  trip: Trip;
  rows: TripPlaceRow[];
  slots: Slot[];
}

// A menu opened from a button: what it is about, and where focus returns.
export interface Opened {
  stopId: string;
  anchor: HTMLElement;
}

export class Board {
  readonly data: Loaded<PlanData>;
  shown = $state<Itinerary | null>(null);
  busy = $state(false);
  drag = $state<({ stopId: string } & Partial<DragTarget>) | null>(null);
  menu = $state<Opened | null>(null);
  legMenu = $state<Opened | null>(null);

  trip = $derived.by(() => this.data.data?.trip);
  days = $derived(this.trip ? dayCount(this.trip.start_date, this.trip.end_date) : 0);
  editor = $derived(this.trip?.role === 'editor');
  it = $derived.by(() => this.shown ?? (this.data.data ? buildItinerary(this.data.data.rows, this.data.data.slots, this.days) : null));
  lists = $derived(this.it ? allLists(this.it) : []);
  legs = $derived(this.it ? legViews(this.it) : new Map());
  // Paid lookups (travel times, connections): admins, sharers, or by permission.
  canPaid = $derived.by(() => {
    const role = auth.me?.role ?? auth.device?.user.role;
    return role === 'admin' || role === 'sharer' || auth.me?.allow_paid_api === true;
  });

  // Changes run one after another in this queue. The screen is reloaded once
  // the queue is empty; a failure drops the changes queued behind it (they
  // were planned on a view that no longer holds), reloads and says why.
  private queue: Promise<void> = Promise.resolve();
  private pending = 0;
  private epoch = 0;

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

  reload(): Promise<void> {
    return this.data.reload();
  }

  list(key: string): StopList | undefined {
    return this.lists.find((l) => l.key === key);
  }

  act(work: () => Promise<unknown>): Promise<void> {
    const epoch = this.epoch;
    this.pending++;
    this.busy = true;
    this.queue = this.queue.then(async () => {
      let failed = false;
      try {
        if (epoch === this.epoch) await work();
      } catch (err) {
        failed = true;
        this.epoch++;
        toast(errorText(err), 'error');
      }
      this.pending--;
      if (failed) this.shown = null; // back to what the server last said
      if (failed || this.pending === 0) {
        await this.data.reload();
        // A move made while reloading keeps its view until its own reload.
        if (this.pending === 0) this.shown = null;
      }
      this.busy = this.pending > 0;
    });
    return this.queue;
  }

  // Moves a stop on screen at once; the requests follow in the queue.
  move(stopId: string, targetKey: string, index: number): void {
    const it = this.it;
    if (!this.editor || !it) return;
    if (!isUp()) {
      toast(t('errors.offlineChange'), 'error');
      return;
    }
    const changes = planMove(it, stopId, targetKey, index);
    if (changes.length === 0) return;
    this.shown = applyMove(it, stopId, targetKey, index);
    void this.act(() => this.send(changes));
  }

  moveToEnd(stopId: string, targetKey: string): void {
    const target = this.list(targetKey);
    if (target) this.move(stopId, targetKey, target.stops.filter((s) => s.id !== stopId).length);
  }

  // What the drag module reports while a stop is dragged.
  dragHost(stopId: string): DragHost {
    return {
      start: () => (this.drag = { stopId }),
      over: (target) => (this.drag = { stopId, ...target }),
      finish: (target) => {
        this.drag = null;
        if (target) this.move(stopId, target.list, target.index);
      },
    };
  }

  private async send(changes: Change[]): Promise<void> {
    for (const c of changes) {
      if (c.kind === 'reorder') await reorderStops(this.tripId, c.items);
      else await updateStop(this.tripId, c.stopId, c.body);
    }
  }
}

// @vitest-environment jsdom
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { resetScreens, setUpScreens, signIn, stubServer, type Call, type Routes } from '../../../test/screen';
import { toasts } from '../../../lib/toasts.svelte';
import type { Trip } from '../../trips/types';
import type { Slot, TripPlaceRow } from '../types';
import Plan from './Plan.svelte';

function stop(id: string, name: string, day: number, order: number, slot: string | null = null, extra: Partial<TripPlaceRow> = {}): TripPlaceRow {
  return {
    id, trip_id: 't1', place_id: `p-${id}`, slot_id: slot, is_backup: false, day_number: day, order, place_name: name,
    container_id: slot ?? `c${day}`, container_kind: day === 0 ? 'shortlist' : slot ? 'block' : 'unscheduled', lat: 35, lng: 135.7, ...extra,
  };
}
const walk = (from: string) => ({ mode: 'walk', min: 12, distance_m: 900, from_place_id: `p-${from}` });
const lunch: Slot = { id: 'L', trip_id: 't1', day_number: 2, slot_type: 'lunch', start_time: '12:00', end_time: '13:00', order: 0 };
const stops = [
  stop('s1', 'Fushimi Inari', 0, 0),
  stop('s2', 'Nishiki Market', 1, 0),
  stop('s3', 'Gion', 1, 1, null, { transit_from_prev: walk('s2') }),
  stop('s4', 'Kinkaku-ji', 1, 2, null, { transit_from_prev: walk('s9') }),
  stop('s5', 'Ramen', 2, 0, 'L'),
];
const kyoto = (role: string): Trip => ({
  id: 't1', title: 'Kyoto', destination: 'Japan', start_date: '2026-05-01T00:00:00Z', end_date: '2026-05-02T00:00:00Z',
  status: 'planning', group_id: 'g1', role,
});

function server(role = 'editor'): { calls: Call[]; routes: Routes } {
  const routes: Routes = {
    'GET /api/trips/t1': { body: kyoto(role) },
    'GET /api/trips/t1/places': { body: { data: stops } },
    'GET /api/trips/t1/slots': { body: { data: [lunch] } },
    'PUT /api/trips/t1/places/reorder': { body: { message: 'reordered' } },
    'DELETE /api/trips/t1/places/s2': { status: 204 },
    'DELETE /api/trips/t1/slots/L': { status: 204 },
    'PUT /api/trips/t1/slots/L': { body: lunch },
    'POST /api/trips/t1/transit/segment': { body: { transit_mode_override: 'drive' } },
  };
  for (const s of stops) routes[`PUT /api/trips/t1/places/${s.id}`] = { body: s };
  return { calls: stubServer(routes), routes };
}

async function showPlan(): Promise<void> {
  render(Plan, { params: { id: 't1' } });
  await screen.findByRole('heading', { name: 'Kyoto' });
}

const list = (key: string) => document.querySelector<HTMLElement>(`[data-list="${key}"]`)!;
const stopIds = (key: string) => [...list(key).querySelectorAll<HTMLElement>('[data-stop]')].map((el) => el.dataset.stop);
const changes = (calls: Call[]) => calls.filter((c) => c.method !== 'GET').map(({ method, path, body }) => ({ method, path, body }));
const openDialog = () => document.querySelector<HTMLElement>('dialog[open]')!;
const placeLoads = (calls: Call[]) => calls.filter((c) => c.path === '/api/trips/t1/places').length;

async function menuItem(stopName: string, item: string): Promise<void> {
  await fireEvent.click(screen.getByRole('button', { name: `Actions for ${stopName}` }));
  await fireEvent.click(within(screen.getByRole('menu')).getByRole('menuitem', { name: item }));
}

beforeAll(setUpScreens);
beforeEach(() => {
  resetScreens('/trips/t1/plan');
  signIn();
  toasts.splice(0);
});

describe('the plan screen', () => {
  it('shows the shortlist, every day with its date, the time blocks with their stops, and the legs between stops', async () => {
    server();
    await showPlan();
    expect(screen.getByRole('heading', { name: /^Day 1/ }).textContent).toContain('May 1');
    expect(screen.getByRole('heading', { name: 'Lunch 12:00–13:00', level: 3 })).toBeTruthy();
    expect(['shortlist', 'day-1', 'day-2', 'block-L'].map(stopIds)).toEqual([['s1'], ['s2', 's3', 's4'], [], ['s5']]);
    expect(document.getElementById('shortlist')).toBeTruthy();
    expect(document.getElementById('day-2')).toBeTruthy();
    expect(within(list('day-2')).getByText('Drag places here')).toBeTruthy();
    const legs = [...document.querySelectorAll('.leg')].map((el) => el.textContent?.trim());
    // Gion was reached from Nishiki; Kinkaku-ji's leg starts at a place no longer before it; Ramen has none yet.
    expect(legs).toEqual(['🚶 12 min · 0.9 km', 'Route changed — recompute', '↓ Auto']);
    expect(screen.getByRole('button', { name: 'Travel from Kinkaku-ji to Ramen: No travel time yet · Auto' })).toBeTruthy();
  });

  it.each([
    {
      name: '"Move up" reorders the list',
      act: () => menuItem('Gion', 'Move up'),
      expected: [{
        method: 'PUT', path: '/api/trips/t1/places/reorder',
        body: { items: [{ place_id: 'p-s3', day_number: 1, order: 0 }, { place_id: 'p-s2', day_number: 1, order: 1 }, { place_id: 'p-s4', day_number: 1, order: 2 }] },
      }],
      shown: { 'day-1': ['s3', 's2', 's4'] },
    },
    {
      name: '"Move to…" puts a stop at the end of a block and closes the gap it left',
      act: async () => {
        await menuItem('Nishiki Market', 'Move to…');
        await fireEvent.click(screen.getByRole('menuitem', { name: 'Day 2 · Lunch 12:00–13:00' }));
      },
      expected: [
        { method: 'PUT', path: '/api/trips/t1/places/s2', body: { slot_id: 'L', order: 1 } },
        { method: 'PUT', path: '/api/trips/t1/places/reorder', body: { items: [{ place_id: 'p-s3', day_number: 1, order: 0 }, { place_id: 'p-s4', day_number: 1, order: 1 }] } },
      ],
      shown: { 'day-1': ['s3', 's4'], 'block-L': ['s5', 's2'] },
    },
  ])('$name, on screen at once, then reloads', async ({ act, expected, shown }) => {
    const { calls } = server();
    await showPlan();
    let release: () => void = () => {};
    const held = new Promise<void>((r) => (release = r));
    vi.stubGlobal('fetch', wrapFetch(globalThis.fetch, held));
    const loads = placeLoads(calls);
    await act();
    for (const [key, ids] of Object.entries(shown)) expect(stopIds(key)).toEqual(ids);
    release();
    await vi.waitFor(() => expect(placeLoads(calls)).toBe(loads + 1));
    expect(changes(calls)).toEqual(expected);
  });

  it('sends quick moves in order, and on a failure drops the rest, rolls back and says why', async () => {
    const { calls, routes } = server();
    await showPlan();
    let release: () => void = () => {};
    const held = new Promise<void>((r) => (release = r));
    vi.stubGlobal('fetch', wrapFetch(globalThis.fetch, held));
    await menuItem('Kinkaku-ji', 'Move up');
    await menuItem('Kinkaku-ji', 'Move up');
    expect(stopIds('day-1')).toEqual(['s4', 's2', 's3']);
    routes['PUT /api/trips/t1/places/reorder'] = { status: 500, body: { error: 'failed to reorder places', code: 'HTTP_500' } };
    release();
    await vi.waitFor(() => expect(toasts.map((x) => x.text)).toEqual(['failed to reorder places']));
    await vi.waitFor(() => expect(stopIds('day-1')).toEqual(['s2', 's3', 's4']));
    expect(changes(calls)).toEqual([{
      method: 'PUT', path: '/api/trips/t1/places/reorder',
      body: { items: [{ place_id: 'p-s2', day_number: 1, order: 0 }, { place_id: 'p-s4', day_number: 1, order: 1 }, { place_id: 'p-s3', day_number: 1, order: 2 }] },
    }]);
  });

  it('removes a stop and deletes a block only after asking', async () => {
    const { calls } = server();
    await showPlan();
    await menuItem('Nishiki Market', 'Remove from plan');
    expect(screen.getByRole('heading', { name: 'Remove this stop?' })).toBeTruthy();
    expect(changes(calls)).toEqual([]);
    await fireEvent.click(within(openDialog()).getByRole('button', { name: 'Remove from plan' }));

    await fireEvent.click(screen.getByRole('button', { name: 'Delete block Lunch 12:00–13:00' }));
    expect(screen.getByText("Its stops move to the day's unscheduled list.")).toBeTruthy();
    await vi.waitFor(() => expect(changes(calls)).toHaveLength(1));
    await fireEvent.click(within(openDialog()).getByRole('button', { name: 'Delete' }));
    await vi.waitFor(() => expect(changes(calls)).toEqual([
      { method: 'DELETE', path: '/api/trips/t1/places/s2', body: undefined },
      { method: 'DELETE', path: '/api/trips/t1/slots/L', body: undefined },
    ]));
  });

  it('edits a block, moving it to another day', async () => {
    const { calls } = server();
    await showPlan();
    await fireEvent.click(screen.getByRole('button', { name: 'Edit block Lunch 12:00–13:00' }));
    await fireEvent.change(screen.getByLabelText('Day'), { target: { value: '1' } });
    await fireEvent.input(screen.getByLabelText('To'), { target: { value: '13:30' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await vi.waitFor(() => expect(changes(calls)).toEqual([
      { method: 'PUT', path: '/api/trips/t1/slots/L', body: { slot_type: 'lunch', start_time: '12:00', end_time: '13:30', day_number: 1 } },
    ]));
  });

  it('sets a leg\'s mode and computes travel times', async () => {
    const { calls, routes } = server();
    routes['POST /api/trips/t1/transit'] = { body: { updated: 3 } };
    await showPlan();
    await fireEvent.click(screen.getByRole('button', { name: /^Travel from Nishiki Market to Gion/ }));
    expect(screen.getByRole('menuitemradio', { name: 'Auto' }).getAttribute('aria-checked')).toBe('true');
    await fireEvent.click(screen.getByRole('menuitemradio', { name: 'Drive' }));
    await fireEvent.click(screen.getByRole('button', { name: /Compute travel times/ }));
    await vi.waitFor(() => expect(toasts.map((x) => x.text)).toEqual(['Updated 3 legs']));
    expect(changes(calls)).toEqual([
      { method: 'POST', path: '/api/trips/t1/transit/segment', body: { trip_place_id: 's3', mode: 'drive' } },
      { method: 'POST', path: '/api/trips/t1/transit', body: undefined },
    ]);

    routes['POST /api/trips/t1/transit'] = { status: 503, body: { error: 'transit computation requires a Google Places API key (set it in backend settings)', code: 'NOT_CONFIGURED' } };
    await fireEvent.click(screen.getByRole('button', { name: /Compute travel times/ }));
    await vi.waitFor(() => expect(toasts.map((x) => x.text)).toContain('An admin must add a Google key first.'));
  });

  it('lets a member without paid lookups see why travel times cannot be computed', async () => {
    signIn('member');
    server();
    await showPlan();
    const button = screen.getByRole('button', { name: /Compute travel times/ }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(screen.getByText(/an admin can allow it/)).toBeTruthy();
  });

  it('renders a day far down the page only once it is near or asked for', async () => {
    vi.stubGlobal('IntersectionObserver', class { observe() {} disconnect() {} });
    server();
    await showPlan();
    expect(document.querySelector('[data-list="day-1"]')).toBeNull();
    window.dispatchEvent(new CustomEvent('wk:reveal-day', { detail: { day: 1 } }));
    expect(stopIds('day-1')).toEqual(['s2', 's3', 's4']);
    expect(document.querySelector('[data-list="day-2"]')).toBeNull();
  });

  it('gives a viewer no way to change the plan', async () => {
    server('viewer');
    await showPlan();
    expect(screen.getByText('You can view this trip only.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Add a place' })).toBeNull();
    expect(screen.queryByRole('button', { name: /^Actions for/ })).toBeNull();
    expect(screen.queryByRole('button', { name: /^Travel from/ })).toBeNull();
    expect(document.querySelector('.handle')).toBeNull();
  });

  it('folds the trip menu away on Escape or a tap elsewhere', async () => {
    server();
    await showPlan();
    const menu = document.querySelector<HTMLDetailsElement>('details.menu')!;
    const summary = menu.querySelector('summary')!;
    const open = async () => {
      await fireEvent.click(summary);
      await vi.waitFor(() => expect(menu.open).toBe(true));
    };
    await open();
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(menu.open).toBe(false);
    expect(document.activeElement).toBe(summary);
    await open();
    await fireEvent.click(screen.getByRole('heading', { name: 'Kyoto' }));
    expect(menu.open).toBe(false);
  });

  it('asks in its own dialog before deleting the trip', async () => {
    const { calls, routes } = server();
    routes['DELETE /api/trips/t1'] = { status: 204 };
    await showPlan();
    await fireEvent.click(document.querySelector('details.menu summary')!);
    await fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    const dialog = within(openDialog());
    expect(dialog.getByText('“Kyoto” and its plan are deleted for everyone in it. Saved places stay.')).toBeTruthy();
    await fireEvent.click(dialog.getByRole('button', { name: 'Cancel' }));
    expect(changes(calls)).toEqual([]);
    await fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await fireEvent.click(within(openDialog()).getByRole('button', { name: 'Delete' }));
    await vi.waitFor(() => expect(location.pathname).toBe('/trips'));
    expect(changes(calls)).toEqual([{ method: 'DELETE', path: '/api/trips/t1', body: undefined }]);
  });

  it('shows why the trip could not be loaded', async () => {
    const { routes } = server();
    routes['GET /api/trips/t1'] = { status: 404, body: { error: 'trip not found', code: 'HTTP_404' } };
    render(Plan, { params: { id: 't1' } });
    expect((await screen.findByRole('alert')).textContent).toContain('Trip not found.');
  });
});

// Holds every change request until `held` settles, so a test can look at the
// screen while the request is on its way.
function wrapFetch(inner: typeof fetch, held: Promise<void>): typeof fetch {
  return (async (input: RequestInfo | URL, init?: RequestInit) => {
    if (init?.method && init.method !== 'GET') await held;
    return inner(input, init);
  }) as typeof fetch;
}

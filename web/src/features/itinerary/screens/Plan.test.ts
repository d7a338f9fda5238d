// @vitest-environment jsdom
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createEvent, fireEvent, render, screen, within } from '@testing-library/svelte';
import { resetScreens, setUpScreens, signIn, stubServer, type Call, type Routes } from '../../../test/screen';
import type { Trip } from '../../trips/types';
import type { Slot, TripPlaceRow } from '../types';
import Plan from './Plan.svelte';

function stop(id: string, name: string, day: number, order: number, slot: string | null = null): TripPlaceRow {
  return {
    id, trip_id: 't1', place_id: `p-${id}`, slot_id: slot, is_backup: false, day_number: day, order, place_name: name,
    container_id: slot ?? `c${day}`, container_kind: day === 0 ? 'shortlist' : slot ? 'block' : 'unscheduled',
  };
}
const lunch: Slot = { id: 'L', trip_id: 't1', day_number: 2, slot_type: 'lunch', start_time: '12:00', end_time: '13:00', order: 0 };
const stops = [
  stop('s1', 'Fushimi Inari', 0, 0),
  stop('s2', 'Nishiki Market', 1, 0),
  stop('s3', 'Gion', 1, 1),
  stop('s4', 'Kinkaku-ji', 1, 2),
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
    'PUT /api/trips/t1/places/reorder': { body: { updated: 3 } },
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
const row = (id: string) => document.querySelector<HTMLElement>(`[data-stop="${id}"]`)!;

// A drag as the browser sends it: the stop's id travels in the data transfer.
async function drag(stopId: string, toList: string, clientY: number): Promise<void> {
  const data = new Map<string, string>();
  const dataTransfer = { setData: (k: string, v: string) => data.set(k, v), getData: (k: string) => data.get(k) ?? '' };
  await fireEvent.dragStart(row(stopId), { dataTransfer });
  await fireEvent.dragOver(list(toList), { dataTransfer });
  const drop = createEvent.drop(list(toList), { dataTransfer });
  Object.defineProperty(drop, 'clientY', { value: clientY });
  await fireEvent(list(toList), drop);
}

// Stops 40 px tall, one under another, so a drop position picks a place in the list.
function layOut(key: string): void {
  list(key).querySelectorAll<HTMLElement>('[data-stop]').forEach((el, i) => {
    el.getBoundingClientRect = () => ({ top: i * 40, height: 40, bottom: i * 40 + 40, left: 0, right: 300, width: 300, x: 0, y: i * 40, toJSON: () => ({}) });
  });
}

beforeAll(setUpScreens);
beforeEach(() => {
  resetScreens('/trips/t1/plan');
  signIn();
});

describe('the plan screen', () => {
  it('shows the shortlist, every day with its date, and the time blocks with their stops', async () => {
    server();
    await showPlan();
    expect(screen.getByRole('heading', { name: /^Day 1/ }).textContent).toContain('May 1');
    expect(screen.getByRole('heading', { name: 'Lunch 12:00–13:00', level: 3 })).toBeTruthy();
    expect(['shortlist', 'day-1', 'day-2', 'block-L'].map(stopIds)).toEqual([['s1'], ['s2', 's3', 's4'], [], ['s5']]);
    expect(within(list('day-2')).getByText('Drag places here')).toBeTruthy();
    expect(screen.getAllByRole('button', { name: 'Add a place' })).toHaveLength(3);
  });

  it.each([
    {
      name: 'the "Move to…" menu puts a stop at the end of a block',
      act: () => fireEvent.change(within(row('s2')).getByLabelText('Move to…'), { target: { value: 'block-L' } }),
      expected: { method: 'PUT', path: '/api/trips/t1/places/s2', body: { slot_id: 'L', order: 1 } },
    },
    {
      name: 'a drag onto another day moves the stop there',
      act: () => drag('s1', 'day-2', 10),
      expected: { method: 'PUT', path: '/api/trips/t1/places/s1', body: { slot_id: '', day_number: 2, order: 0 } },
    },
    {
      name: 'a drag within a day reorders it at the drop position',
      act: () => (layOut('day-1'), drag('s2', 'day-1', 70)),
      expected: {
        method: 'PUT', path: '/api/trips/t1/places/reorder',
        body: { items: [{ place_id: 'p-s3', day_number: 1, order: 0 }, { place_id: 'p-s2', day_number: 1, order: 1 }, { place_id: 'p-s4', day_number: 1, order: 2 }] },
      },
    },
  ])('$name, then reloads', async ({ act, expected }) => {
    const { calls } = server();
    await showPlan();
    const loadsBefore = calls.filter((c) => c.path === '/api/trips/t1/places').length;
    await act();
    await vi.waitFor(() => expect(calls.filter((c) => c.path === '/api/trips/t1/places')).toHaveLength(loadsBefore + 1));
    const changes = calls.filter((c) => c.method !== 'GET');
    expect(changes.map(({ method, path, body }) => ({ method, path, body }))).toEqual([expected]);
  });

  it('gives a viewer no way to change the plan', async () => {
    const { calls } = server('viewer');
    await showPlan();
    expect(screen.getByText('You can view this trip only.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Add a place' })).toBeNull();
    expect(screen.queryByLabelText('Move to…')).toBeNull();
    expect(row('s2').getAttribute('draggable')).toBe('false');
    await drag('s2', 'day-2', 10);
    expect(calls.filter((c) => c.method !== 'GET')).toEqual([]);
  });

  it('shows why the trip could not be loaded', async () => {
    const { routes } = server();
    routes['GET /api/trips/t1'] = { status: 404, body: { error: 'trip not found', code: 'HTTP_404' } };
    render(Plan, { params: { id: 't1' } });
    expect((await screen.findByRole('alert')).textContent).toContain('Trip not found.');
  });
});

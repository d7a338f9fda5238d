// @vitest-environment jsdom
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { toasts } from '../../../lib/toasts.svelte';
import { resetScreens, setUpScreens, signIn, stubServer, type Routes } from '../../../test/screen';
import type { Trip } from '../../trips/types';
import type { TripPlaceRow } from '../types';
import Plan from '../screens/Plan.svelte';

const ramen: TripPlaceRow & { visited_at?: string } = {
  id: 's1', trip_id: 't1', place_id: 'p1', slot_id: null, is_backup: true, day_number: 1, order: 0, place_name: 'Ramen Ichi',
  container_id: 'c1', container_kind: 'unscheduled', personal_notes: 'Cash only', visited_at: '2026-05-01T12:00:00Z',
  arrival_place_id: 'st', arrival_place_name: 'Kyoto Station',
};
const trip = (role: string): Trip => ({
  id: 't1', title: 'Kyoto', start_date: '2026-05-01T00:00:00Z', end_date: '2026-05-02T00:00:00Z', group_id: 'g1', role,
});

function routes(role: string): Routes {
  return {
    'GET /api/trips/t1': { body: trip(role) },
    'GET /api/trips/t1/places': { body: { data: [ramen] } },
    'GET /api/trips/t1/slots': { body: { data: [] } },
    'GET /api/places/p1': { body: { id: 'p1', name: 'Ramen Ichi', lat: 35, lng: 135.7, category: 'restaurant', group_id: 'g1' } },
    'GET /api/places/p1/reactions': { body: { data: [] } },
    'GET /api/groups/g1/members': { body: { data: [] } },
    'GET /api/photos?place_id=p1&limit=24': { body: { data: [], total: 0 } },
    'GET /api/places?trip_id=t1&category=parking%2Ctrain_station%2Cbus_stop%2Cbike_station%2Ccar_rental&limit=200': {
      body: { data: [{ id: 'st', name: 'Kyoto Station', lat: 35, lng: 135.7, category: 'train_station' }, { id: 'cafe', name: 'Not transport', lat: 35, lng: 135.7 }] },
    },
  };
}

async function openSheet(): Promise<HTMLElement> {
  render(Plan, { params: { id: 't1' } });
  await fireEvent.click(await screen.findByRole('button', { name: /^Ramen Ichi/ }));
  const sheet = document.querySelector<HTMLElement>('dialog[open]')!;
  await within(sheet).findByText('Restaurant');
  return sheet;
}

beforeAll(setUpScreens);
beforeEach(() => {
  resetScreens('/trips/t1/plan');
  toasts.splice(0);
  signIn();
});

describe('the stop sheet', () => {
  it('shows a viewer the marks, notes and access points without a single control', async () => {
    stubServer(routes('viewer'));
    const sheet = await openSheet();
    const s = within(sheet);
    expect(s.getByText(/^Visited ·/)).toBeTruthy();
    expect(s.getByText('Backup')).toBeTruthy();
    expect(s.getByText('Cash only')).toBeTruthy();
    expect(s.getByText('Kyoto Station')).toBeTruthy();
    expect(s.queryAllByRole('checkbox')).toEqual([]);
    expect(s.queryAllByRole('combobox')).toEqual([]);
    expect(s.queryAllByRole('textbox')).toEqual([]);
    // Only the dialog's close and the map link remain.
    expect(s.queryAllByRole('button').map((b) => b.getAttribute('aria-label') ?? b.textContent)).toEqual(['Close']);
    expect(s.getByRole('link', { name: 'Open in Google Maps' })).toBeTruthy();
  });

  it('puts the choice back and says why when the server refuses an access point', async () => {
    const r = routes('editor');
    r['PUT /api/trips/t1/places/s1'] = {
      status: 400,
      body: { error: 'access_place_id must be a transport place (parking, train_station, bus_stop, bike_station, car_rental)', code: 'HTTP_400' },
    };
    const calls = stubServer(r);
    const sheet = await openSheet();
    const leave = within(sheet).getByRole('combobox', { name: 'Leave via' }) as HTMLSelectElement;
    await within(leave).findByText('Not transport');
    leave.value = 'cafe';
    await fireEvent.change(leave);
    await expect.poll(() => toasts.map((x) => x.text)).toEqual([
      'Arrival and departure points must be parking, a station, a bike station or a car rental.',
    ]);
    expect(calls.find((c) => c.method === 'PUT')?.body).toEqual({ departure_place_id: 'cafe' });
    expect(leave.value).toBe('');
    expect(sheet.querySelector('[data-side="departure"] .access-chip')).toBeNull();
  });

  it('keeps notes being typed when the sheet closes, until the server has them', async () => {
    const r = routes('editor');
    r['PUT /api/trips/t1/places/s1'] = { body: ramen };
    const calls = stubServer(r);
    let sheet = await openSheet();
    await fireEvent.input(within(sheet).getByLabelText('Personal notes'), { target: { value: 'Cash only, queue at 11' } });
    await fireEvent.click(within(sheet).getByRole('button', { name: 'Close' }));

    await fireEvent.click(screen.getByRole('button', { name: /^Ramen Ichi/ }));
    sheet = document.querySelector<HTMLElement>('dialog[open]')!;
    const notes = within(sheet).getByLabelText('Personal notes') as HTMLTextAreaElement;
    expect(notes.value).toBe('Cash only, queue at 11');
    await fireEvent.click(within(sheet).getByRole('button', { name: 'Save notes' }));
    await expect.poll(() => calls.filter((c) => c.method === 'PUT').map((c) => c.body)).toEqual([{ personal_notes: 'Cash only, queue at 11' }]);
    await expect.poll(() => localStorage.getItem('wk.draft.stop.s1.notes')).toBeNull();
  });

  it.each([
    ['hidden from this reader', 404, 'place not found', 'Only members of the trip\'s group can see this place\'s details.'],
    ['out of reach', 503, 'database is busy', 'database is busy'],
  ])('says the place is %s only when it is', async (_, status, error, text) => {
    const r = routes('editor');
    r['GET /api/places/p1'] = { status, body: { error, code: `HTTP_${status}` } };
    stubServer(r);
    render(Plan, { params: { id: 't1' } });
    await fireEvent.click(await screen.findByRole('button', { name: /^Ramen Ichi/ }));
    const sheet = within(document.querySelector<HTMLElement>('dialog[open]')!);
    await sheet.findByText(text);
  });
});

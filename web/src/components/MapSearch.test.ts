// @vitest-environment jsdom
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { resetScreens, setUpScreens, signIn, stubServer } from '../test/screen';
import MapSearch from './MapSearch.svelte';

beforeAll(setUpScreens);
beforeEach(() => resetScreens('/'));

async function dropPin(name: string, lat: string, lng: string, submit: string) {
  await fireEvent.click(await screen.findByRole('tab', { name: 'Drop a pin' }));
  await fireEvent.input(screen.getByLabelText('Name'), { target: { value: name } });
  await fireEvent.input(screen.getByLabelText('Latitude'), { target: { value: lat } });
  await fireEvent.input(screen.getByLabelText('Longitude'), { target: { value: lng } });
  await fireEvent.click(screen.getByRole('button', { name: submit }));
}

describe('finding a place', () => {
  it('hands over only the position without create, and saves nothing', async () => {
    signIn('member');
    const calls = stubServer({ 'GET /api/places?group_id=g1&limit=50': { body: { data: [], total: 0 } } });
    const onpicked = vi.fn();
    render(MapSearch, { open: true, title: 'Where', groupId: 'g1', create: false, onpicked, onclose: () => {} });
    expect(screen.queryByRole('tab', { name: 'Search' })).toBeNull();  // no paid lookups for a member
    await dropPin(' Gate ', '35.5', '-135.25', 'Add');
    expect(onpicked).toHaveBeenCalledWith({ candidate: { name: 'Gate', lat: 35.5, lng: -135.25 } });
    expect(calls.filter((c) => c.method !== 'GET')).toEqual([]);
  });

  it('saves a new place into the trip\'s group by naming the trip, and refuses a bad position first', async () => {
    signIn('admin');
    const place = { id: 'p1', name: 'Gate', lat: 35.5, lng: 135.25, group_id: 'g1' };
    const calls = stubServer({
      'GET /api/places?trip_id=t1&limit=50': { body: { data: [], total: 0 } },
      'GET /api/trips/t1': { body: { id: 't1', title: 'Kyoto' } },
      'POST /api/places': { status: 201, body: place },
    });
    const onpicked = vi.fn();
    render(MapSearch, { open: true, title: 'Where', groupId: 'g1', tripId: 't1', onpicked, onclose: () => {} });
    await dropPin('Gate', '95', '135.25', 'Add');
    expect(screen.getByText('Latitude must be a number from −90 to 90.')).toBeTruthy();
    expect(calls.some((c) => c.method === 'POST')).toBe(false);

    await fireEvent.input(screen.getByLabelText('Latitude'), { target: { value: '35.5' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Add' }));
    await vi.waitFor(() => expect(onpicked).toHaveBeenCalledWith({ place, candidate: { name: 'Gate', lat: 35.5, lng: 135.25 } }));
    expect(calls.find((c) => c.method === 'POST')?.body).toEqual({ trip_id: 't1', name: 'Gate', lat: 35.5, lng: 135.25 });
  });
});

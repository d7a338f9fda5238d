// @vitest-environment jsdom
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { resetScreens, setUpScreens, signIn, stubServer, type Call, type Routes } from '../../../test/screen';
import type { EventItem } from '../types';
import Events from './Events.svelte';

const festival: EventItem = {
  id: 'e1', name: 'Aoi Matsuri', description: '', venue: 'Shrine', image_url: '', lat: 35.04, lng: 135.77,
  start_time: '2027-05-02T10:30:00+09:00', end_time: '2027-05-02T14:00:00+09:00', category: 'parade', source_url: '',
};
const upcoming = 'GET /api/events?page=1&limit=20&upcoming=1';

const putOf = (calls: Call[]) => {
  const put = calls.find((c) => c.method === 'PUT');
  if (!put) throw new Error('not saved yet');
  return put;
};

beforeAll(setUpScreens);
beforeEach(() => resetScreens('/events'));

describe('editing an event', () => {
  it('keeps the zone, the position and an unlisted category it was written with', async () => {
    signIn();
    const routes: Routes = { [upcoming]: { body: { data: [festival], total: 1, page: 1, limit: 20 } } };
    const calls = stubServer(routes);
    routes['PUT /api/events/e1'] = (call) => ({ body: { ...festival, ...(call.body as object) } });
    render(Events);

    await fireEvent.click(await screen.findByRole('button', { name: 'Edit' }));
    const dialog = within(screen.getByRole('dialog'));
    expect((dialog.getByLabelText('Starts') as HTMLInputElement).value).toBe('2027-05-02T10:30');
    await fireEvent.input(dialog.getByLabelText('Ends'), { target: { value: '2027-05-02T15:00' } });
    await fireEvent.click(dialog.getByRole('button', { name: 'Save' }));

    const put = await vi.waitFor(() => putOf(calls));
    expect(put.body).toMatchObject({
      start_time: '2027-05-02T10:30:00+09:00', end_time: '2027-05-02T15:00:00+09:00', lat: 35.04, lng: 135.77, category: 'parade',
    });
  });

  it('takes the position away as 0/0 and refuses an end before the start', async () => {
    signIn();
    const routes: Routes = { [upcoming]: { body: { data: [festival], total: 1, page: 1, limit: 20 } } };
    const calls = stubServer(routes);
    routes['PUT /api/events/e1'] = (call) => ({ body: { ...festival, ...(call.body as object) } });
    render(Events);

    await fireEvent.click(await screen.findByRole('button', { name: 'Edit' }));
    const dialog = within(screen.getByRole('dialog'));
    await fireEvent.input(dialog.getByLabelText('Ends'), { target: { value: '2027-05-01T09:00' } });
    await fireEvent.click(dialog.getByRole('button', { name: 'Save' }));
    expect(dialog.getByText('The end cannot be before the start.')).toBeTruthy();
    await vi.waitFor(() => expect(document.activeElement).toBe(dialog.getByLabelText('Ends')));
    expect(calls.some((c) => c.method === 'PUT')).toBe(false);

    await fireEvent.input(dialog.getByLabelText('Ends'), { target: { value: '' } });
    await fireEvent.click(dialog.getByRole('button', { name: 'Remove position' }));
    expect(dialog.getByText('No position yet')).toBeTruthy();
    await fireEvent.click(dialog.getByRole('button', { name: 'Save' }));
    const put = await vi.waitFor(() => putOf(calls));
    expect(put.body).toMatchObject({ lat: 0, lng: 0 });
  });
});

describe('the event list', () => {
  it('pages, and a new filter starts again at the first page', async () => {
    signIn();
    const pageOf = (n: number) => ({ body: { data: [{ ...festival, id: `e${n}`, name: `Event ${n}` }], total: 45, page: n, limit: 20 } });
    const calls = stubServer({
      [upcoming]: pageOf(1),
      'GET /api/events?page=2&limit=20&upcoming=1': pageOf(2),
      'GET /api/events?page=1&limit=20&upcoming=1&category=market': pageOf(1),
      'GET /api/events?page=1&limit=20': pageOf(1),
    });
    render(Events);

    await screen.findByText('Event 1');
    expect(screen.getByText('Page 1 of 3')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Next' }));
    await screen.findByText('Event 2');
    await fireEvent.change(screen.getByLabelText('Category'), { target: { value: 'market' } });
    await screen.findByText('Event 1');
    await fireEvent.change(screen.getByLabelText('Category'), { target: { value: '' } });
    await fireEvent.click(screen.getByRole('button', { name: 'All' }));
    await vi.waitFor(() => expect(calls.at(-1)!.path).toBe('/api/events?page=1&limit=20'));
    expect(screen.getByRole('button', { name: 'All' }).getAttribute('aria-pressed')).toBe('true');
  });
});

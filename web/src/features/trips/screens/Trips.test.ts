// @vitest-environment jsdom
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { isoDate } from '../../../lib/dates';
import { resetScreens, setUpScreens, signIn, stubServer, type Routes } from '../../../test/screen';
import type { Trip } from '../types';
import Trips from './Trips.svelte';

const DAY = 86_400_000;
const today = Date.UTC(new Date().getFullYear(), new Date().getMonth(), new Date().getDate());
const day = (offset: number) => isoDate(today + offset * DAY);

const family = { id: 'g1', name: 'Family' };
const friends = { id: 'g2', name: 'Friends' };
const trip = (id: string, title: string, start: number | null, end: number | null, group = 'g1'): Trip => ({
  id, title, start_date: start === null ? null : day(start), end_date: end === null ? null : day(end), status: 'planning', group_id: group,
});
const page = (data: Trip[], total: number, n: number) => ({ body: { data, total, page: n, limit: 50 } });

beforeAll(setUpScreens);
beforeEach(() => resetScreens('/trips'));

describe('the trips screen', () => {
  it('lists every page of trips by when they happen, and filters them by group', async () => {
    signIn();
    stubServer({
      'GET /api/trips?limit=50&page=1': page([trip('a', 'Kyoto', 30, 34), trip('b', 'Lisbon', -400, -395, 'g2')], 3, 1),
      'GET /api/trips?limit=50&page=2': page([trip('c', 'Taipei', -1, 2), trip('d', 'Someday', null, null)], 3, 2),
      'GET /api/groups': { body: { data: [family, friends] } },
    });
    render(Trips);

    await screen.findByText('Taipei');
    const sections = screen.getAllByRole('heading', { level: 2 }).map((h) => [h.textContent, h.nextElementSibling?.textContent]);
    expect(sections.map(([h]) => h)).toEqual(['Now', 'Upcoming', 'Past', 'No dates']);
    expect(sections[0][1]).toContain('Taipei');
    expect(sections[1][1]).toContain('Kyoto');
    expect(sections[2][1]).toContain('Lisbon');
    expect(screen.getByRole('link', { name: /Kyoto/ }).getAttribute('href')).toBe('/trips/a/plan');
    // With more than one group each card names its group.
    expect(screen.getByRole('link', { name: /Lisbon/ }).textContent).toContain('Friends');

    await fireEvent.change(screen.getByLabelText('Group'), { target: { value: 'g2' } });
    expect(screen.queryByText('Kyoto')).toBeNull();
    expect(screen.getByText('Lisbon')).toBeTruthy();
  });

  describe('empty states', () => {
    const noTrips: Routes = { 'GET /api/trips?limit=50&page=1': page([], 0, 1) };

    it('asks an admin to create the first group, then offers the first trip', async () => {
      signIn('admin');
      const routes: Routes = { ...noTrips, 'GET /api/groups': { body: { data: [] } } };
      const calls = stubServer(routes);
      render(Trips);

      await fireEvent.input(await screen.findByLabelText('Group name'), { target: { value: '  Family ' } });
      routes['POST /api/groups'] = { status: 201, body: family };
      routes['GET /api/groups'] = { body: { data: [family] } };
      await fireEvent.click(screen.getByRole('button', { name: 'Create a group' }));

      const links = await screen.findAllByRole('link', { name: 'New trip' });
      expect(links.map((a) => a.getAttribute('href'))).toContain('/trips/new');
      expect(screen.getByText('No trips yet — plan one')).toBeTruthy();
      expect(screen.queryByLabelText('Group name')).toBeNull();
      expect(calls.find((c) => c.method === 'POST')?.body).toEqual({ name: 'Family' });
    });

    it('lists a trip shared with a member who is in no group, without the group prompt', async () => {
      signIn('member');
      stubServer({ 'GET /api/trips?limit=50&page=1': page([trip('s', 'Seoul', 10, 12, 'g9')], 1, 1), 'GET /api/groups': { body: { data: [] } } });
      render(Trips);
      await screen.findByText('Seoul');
      expect(screen.queryByText('Ask an admin or sharer to add you to a group')).toBeNull();
      expect(screen.queryByRole('link', { name: 'New trip' })).toBeNull();
      expect(screen.queryByRole('button', { name: 'Import trip' })).toBeNull();
    });

    it('tells a member without a group whom to ask', async () => {
      signIn('member');
      stubServer({ ...noTrips, 'GET /api/groups': { body: { data: [] } } });
      render(Trips);
      await screen.findByText('Ask an admin or sharer to add you to a group');
      expect(screen.queryByLabelText('Group name')).toBeNull();
      expect(screen.queryByRole('link', { name: 'New trip' })).toBeNull();
    });
  });

  it('shows the error with Retry, and the list once the server answers', async () => {
    signIn();
    const routes: Routes = {
      'GET /api/trips?limit=50&page=1': { status: 500, body: { error: 'failed to list trips', code: 'HTTP_500' } },
      'GET /api/groups': { body: { data: [family] } },
    };
    stubServer(routes);
    render(Trips);

    const panel = await screen.findByRole('alert');
    expect(panel.textContent).toContain('failed to list trips');
    routes['GET /api/trips?limit=50&page=1'] = page([trip('a', 'Kyoto', 30, 34)], 1, 1);
    await fireEvent.click(within(panel).getByRole('button', { name: 'Retry' }));
    await screen.findByText('Kyoto');
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

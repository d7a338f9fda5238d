// @vitest-environment jsdom
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { resetScreens, setUpScreens, signIn, stubServer, type Routes } from '../../../test/screen';
import type { Timeline } from '../types';
import Review from './Review.svelte';

const trip = { id: 't1', title: 'Kyoto', start_date: '2026-05-01T00:00:00Z', end_date: '2026-05-02T00:00:00Z', group_id: 'g1', role: 'editor' };
const lived: Timeline = {
  trip,
  route: null,
  days: [{
    day_number: 1, date: '2026-05-01T00:00:00Z', photos: null,
    places: [{ place: { id: 'p1', name: 'Shrine', lat: 35, lng: 135 }, order: 0, personal_notes: 'Go early', visited_at: '2026-05-01T09:00:00Z', photos: null }],
  }],
};

function server(timeline: Timeline, myGroups: string[], ratings: { user_id: string; rating: number }[] = []) {
  const routes: Routes = {
    'GET /api/trips/t1': { body: trip },
    'GET /api/trips/t1/timeline': { body: timeline },
    'GET /api/groups': { body: { data: myGroups.map((id) => ({ id, name: id })) } },
    'GET /api/places/p1/reactions': () => ({ body: { data: ratings.map((r, i) => ({ id: `r${i}`, place_id: 'p1', type: 'rated', ...r })) } }),
    'POST /api/places/p1/reactions': (call) => {
      ratings.splice(0, ratings.length, { user_id: 'u1', rating: (call.body as { rating: number }).rating });
      return { body: {} };
    },
  };
  return stubServer(routes);
}

beforeAll(setUpScreens);
beforeEach(() => {
  resetScreens('/trips/t1/review');
  signIn();
});

describe('the review screen', () => {
  it('sends an empty trip to its plan', async () => {
    server({ trip, route: null, days: [] }, ['g1']);
    render(Review, { params: { id: 't1' } });
    await screen.findByText('No photos or places yet — plan the trip first');
    expect(screen.getByRole('link', { name: 'Go to the plan' }).getAttribute('href')).toBe('/trips/t1/plan');
  });

  it('lets a member of the trip\'s group rate its places, and saves the rating', async () => {
    const calls = server(lived, ['g1'], [{ user_id: 'u2', rating: 2 }]);
    render(Review, { params: { id: 't1' } });
    await screen.findByRole('heading', { name: 'Day 1 · Fri, May 1' });
    expect(screen.getByText('Go early')).toBeTruthy();
    expect(screen.getByText(/Visited/)).toBeTruthy();
    const rating = screen.getByRole('group', { name: 'Your rating of Shrine' });
    await within(rating).findByText('Average 2.0 from 1 rating');
    await fireEvent.click(within(rating).getByRole('radio', { name: '4 stars' }));
    await within(rating).findByText('Average 4.0 from 1 rating');
    expect(calls.filter((c) => c.method === 'POST')).toEqual([expect.objectContaining({ path: '/api/places/p1/reactions', body: { rating: 4 } })]);
    expect((within(rating).getByRole('radio', { name: '4 stars' }) as HTMLInputElement).checked).toBe(true);
  });

  it('offers no rating to someone the trip is only shared with', async () => {
    const calls = server(lived, ['other']);
    render(Review, { params: { id: 't1' } });
    await screen.findByRole('heading', { name: 'Shrine' });
    expect(screen.queryByRole('group', { name: /Your rating/ })).toBeNull();
    expect(calls.some((c) => c.path.includes('/reactions'))).toBe(false);
  });
});

// @vitest-environment jsdom
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { resetScreens, setUpScreens, signIn, stubServer } from '../../../test/screen';
import TripPhotos from './TripPhotos.svelte';

const photos = [
  { id: 'v1', r2_key: 'videos/t1/0f8fad5b-d9cb-469f-a165-70867728950e-harbour.mp4', media_type: 'video', created_at: '2026-05-02T09:00:00Z',
    thumbnail_url: '/api/photos/v1/file?size=thumb&st=x', original_url: '/api/photos/v1/file?size=original&st=x' },
  { id: 'p1', r2_key: 'photos/t1/a-original.jpg', media_type: 'photo', created_at: '2026-05-03T09:00:00Z', taken_at: '2026-05-01T10:00:00Z',
    place_id: 'pl1', lat: 35, lng: 135, thumbnail_url: '/api/photos/p1/file?size=thumb&st=x' },
];

function serve(role: string) {
  return stubServer({
    'GET /api/trips/t1': { body: { id: 't1', title: 'Kyoto', start_date: '2026-05-01T00:00:00Z', end_date: '2026-05-02T00:00:00Z', group_id: 'g1', role } },
    'GET /api/places?limit=1000': { body: { data: [{ id: 'pl1', name: 'Shrine' }], total: 1, page: 1, limit: 1000 } },
    'GET /api/trips/t1/photos?page=1&limit=60': { body: { data: photos, total: 2, page: 1, limit: 60 } },
  });
}

beforeAll(setUpScreens);
beforeEach(() => {
  resetScreens('/trips/t1/photos');
  signIn();
});

describe('the photos of a trip', () => {
  it.each([
    ['editor', true],
    ['viewer', false],
  ])('shows an %s the days, the video by name, and changes by role', async (role, edits) => {
    serve(role);
    render(TripPhotos, { params: { id: 't1' } });
    await screen.findByRole('heading', { name: 'Fri, May 1, 2026' });
    expect(screen.getByRole('heading', { name: 'Sat, May 2, 2026' })).toBeTruthy();
    expect(screen.getByRole('img', { name: 'Photo at Shrine, Fri, May 1, 2026' }).getAttribute('width')).toBe('160');
    expect(screen.getByRole('button', { name: 'Video harbour.mp4' }).textContent).toContain('harbour.mp4');
    expect(!!screen.queryByRole('button', { name: 'Add photos or videos' })).toBe(edits);

    await fireEvent.click(screen.getByRole('button', { name: 'Select' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Video harbour.mp4' }));
    const bar = screen.getByRole('toolbar', { name: 'Selected photos' });
    within(bar).getByText('1 selected');
    expect(within(bar).getByRole('button', { name: 'Add to album' })).toBeTruthy();
    expect(!!within(bar).queryByRole('button', { name: 'Delete' })).toBe(edits);
  });
});

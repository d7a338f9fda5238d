import { describe, expect, it } from 'vitest';
import { sized } from '../../lib/photos';
import { reviewOf } from './mapping';
import type { Timeline } from './types';

const link = (id: string) => `/api/photos/${id}/file?size=thumb&st=sig.${id}`;
const photo = (id: string, taken_at: string | null = null, thumb = link(id)) => ({ id, thumbnail_url: thumb, taken_at });
const place = (id: string, name: string, photos: ReturnType<typeof photo>[] | null = null, extra = {}) => ({
  place: { id, name, lat: 35, lng: 135 }, order: 0, personal_notes: '', visited_at: null, photos, ...extra,
});

const timeline: Timeline = {
  trip: { id: 't', title: 'Kyoto' },
  route: null,
  days: [
    { day_number: 0, date: '2026-04-30', places: [place('p0', 'Idea')], photos: null },
    {
      day_number: 1,
      date: '2026-05-01',
      places: [
        place('p1', 'Shrine', [photo('x', '2026-05-01T09:00:00+09:00'), photo('video', null, '')], { visited_at: '2026-05-01T10:00:00Z', personal_notes: 'Early' }),
        place('p1', 'Shrine', [photo('x', '2026-05-01T09:00:00+09:00')]),
      ],
      photos: [photo('y')],
    },
  ],
};

describe('review of a timeline', () => {
  const r = reviewOf(timeline, (v) => `<${v.slice(0, 10)}>`);

  it('lists places per day with notes and visits, and one gallery in screen order', () => {
    expect(r.days.map((d) => [d.day, d.places.map((p) => [p.key, p.name, p.notes, p.visited]), d.photos.map((p) => p.id)])).toEqual([
      [0, [['stop-0-0', 'Idea', '', false]], []],
      [1, [['stop-1-0', 'Shrine', 'Early', true], ['stop-1-1', 'Shrine', '', false]], ['y']],
    ]);
    // The video (no thumbnail) is left out; a photo at a repeated place opens where it was tapped.
    expect(r.days[1].places.map((p) => p.photos.map((x) => x.index))).toEqual([[0], [1]]);
    expect(r.days[1].photos[0].index).toBe(2);
    expect(r.gallery).toHaveLength(3);
  });

  it('names photos by date and place, and opens previews and originals of the same signed link', () => {
    expect(r.days[1].places[0].photos[0].alt).toBe('<2026-05-01>, Shrine');
    expect(r.days[1].photos[0].alt).toBe('<2026-05-01>');
    expect(r.gallery[0]).toEqual({
      kind: 'photo',
      preview: '/api/photos/x/file?size=preview&st=sig.x',
      original: '/api/photos/x/file?size=original&st=sig.x',
      caption: '<2026-05-01>, Shrine',
      alt: '<2026-05-01>, Shrine',
    });
  });

  it('gives the map every stop in order with its day', () => {
    expect(r.stops.map((s) => [s.id, s.day, s.name])).toEqual([
      ['stop-0-0', 0, 'Idea'], ['stop-1-0', 1, 'Shrine'], ['stop-1-1', 1, 'Shrine'],
    ]);
  });
});

describe('photo link sizes', () => {
  it.each([
    ['/api/photos/a/file?size=thumb&st=s', 'preview', '/api/photos/a/file?size=preview&st=s'],
    ['/api/photos/a/file?st=s&size=thumb', 'original', '/api/photos/a/file?st=s&size=original'],
    ['/api/photos/a/file?size=thumbnail&st=s', 'preview', '/api/photos/a/file?size=thumbnail&st=s'],
  ] as const)('%s as %s', (url, size, want) => {
    expect(sized(url, size)).toBe(want);
  });
});

import { describe, expect, it } from 'vitest';
import { groupByDay, videoName } from './days';
import type { Photo } from './types';

const photo = (id: string, created_at: string, taken_at: string | null = null): Photo =>
  ({ id, created_at, taken_at, r2_key: '', media_type: 'photo' });

describe('photos by day', () => {
  it('takes the capture day from the camera clock and the upload day from the viewer clock', () => {
    const list = [
      // Taken 23:30 by the camera's clock: that day wherever it is viewed.
      photo('late', '2026-05-03T02:00:00Z', '2026-05-01T23:30:00Z'),
      // Uploaded at 20:00 UTC, already the next day in Taipei.
      photo('upload', '2026-05-01T20:00:00Z'),
      photo('early', '2026-05-03T02:00:00Z', '2026-05-01T00:10:00Z'),
    ];
    expect(groupByDay(list, 'Asia/Taipei').map((d) => [d.day, d.photos.map((p) => p.id)])).toEqual([
      ['2026-05-02', ['upload']],
      ['2026-05-01', ['late', 'early']],
    ]);
    expect(groupByDay(list, 'UTC').map((d) => [d.day, d.photos.map((p) => p.id)])).toEqual([
      ['2026-05-01', ['late', 'upload', 'early']],
    ]);
  });

  it('keeps one group per day when pages bring a day back', () => {
    const days = groupByDay([photo('a', '2026-05-02T10:00:00Z'), photo('b', '2026-05-01T10:00:00Z'), photo('c', '2026-05-03T01:00:00Z', '2026-05-02T08:00:00Z')], 'UTC');
    expect(days.map((d) => [d.day, d.photos.length])).toEqual([['2026-05-02', 2], ['2026-05-01', 1]]);
  });
});

describe('video names', () => {
  it.each([
    ['videos/t1/0f8fad5b-d9cb-469f-a165-70867728950e-clip one.mov', 'clip one.mov'],
    ['videos/t1/0f8fad5b-d9cb-469f-a165-70867728950e-a-b.mp4', 'a-b.mp4'],
    ['videos/t1/odd.mp4', 'odd.mp4'],
  ])('%s → %s', (key, name) => expect(videoName(key)).toBe(name));
});

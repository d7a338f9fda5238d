import { afterEach, describe, expect, it } from 'vitest';
import { dateOfDay, dayCount, formatDate, formatRange, inputDate, tripTime } from './dates';

const zones = ['UTC', 'Pacific/Honolulu', 'Asia/Taipei', 'Pacific/Kiritimati', 'America/St_Johns'];
const originalTZ = process.env.TZ;
afterEach(() => {
  process.env.TZ = originalTZ;
});

describe('trip dates are calendar dates in every time zone', () => {
  it.each(zones)('%s', (zone) => {
    process.env.TZ = zone;
    const start = '2026-03-29T00:00:00Z', end = '2026-04-02T00:00:00Z';
    expect(dayCount(start, end)).toBe(5);
    expect(dayCount('2026-03-29', '2026-03-29')).toBe(1);
    expect(dayCount(start, null)).toBe(0);
    expect(dateOfDay(start, 1)).toBe('2026-03-29');
    expect(dateOfDay(start, 4)).toBe('2026-04-01');
    expect(inputDate(end)).toBe('2026-04-02');
    expect(formatDate(start, 'en', { weekday: undefined, month: 'numeric', day: 'numeric' })).toBe('3/29');
    // 23:30 local on 28 March is still before the trip, whatever the zone.
    expect(tripTime(start, end, new Date(2026, 2, 28, 23, 30))).toBe('upcoming');
    expect(tripTime(start, end, new Date(2026, 2, 29, 0, 30))).toBe('now');
    expect(tripTime(start, end, new Date(2026, 3, 2, 23, 59))).toBe('now');
    expect(tripTime(start, end, new Date(2026, 3, 3, 0, 1))).toBe('past');
    expect(tripTime(null, end)).toBe('undated');
  });
});

describe('a trip\'s range', () => {
  it.each([
    ['en', 'May 1, 2026 – May 3, 2026'],
    ['zh-TW', '2026年5月1日 – 2026年5月3日'],
  ])('breaks only at its dash in %s', (locale, shown) => {
    const range = formatRange('2026-05-01T00:00:00Z', '2026-05-03T00:00:00Z', locale);
    expect(range.replace(/\u00a0/g, ' ')).toBe(shown);
    expect(range.split(' ')).toHaveLength(3);
  });
});

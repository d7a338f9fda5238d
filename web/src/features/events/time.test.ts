import { describe, expect, it } from 'vitest';
import { formatWhen, offsetOf, toRfc3339, tripDayOf, wallClock } from './time';

describe('event times', () => {
  it('read the wall clock and offset they were written in', () => {
    expect(wallClock('2024-07-15T20:30:00+02:00')).toBe('2024-07-15T20:30');
    expect(wallClock('2024-07-15T20:30:05.25Z')).toBe('2024-07-15T20:30');
    expect(wallClock(null)).toBe('');
    expect(wallClock('tomorrow')).toBe('');
    expect(offsetOf('2024-07-15T20:30:00-03:30')).toBe('-03:30');
    expect(offsetOf('2024-07-15T20:30:00z')).toBe('Z');
  });

  it('go back to the server in their own offset', () => {
    expect(toRfc3339('2024-07-15T20:30', '+09:00')).toBe('2024-07-15T20:30:00+09:00');
    expect(toRfc3339('')).toBeNull();
    expect(toRfc3339('2024-07-15')).toBeNull();
    // Without one, the browser's offset makes the same instant.
    const made = toRfc3339('2024-07-15T20:30')!;
    expect(new Date(made).getTime()).toBe(new Date('2024-07-15T20:30').getTime());
  });

  it.each([
    ['first day', '2026-05-01T09:00:00+09:00', 1],
    ['last day, late in its own zone', '2026-05-05T23:30:00+09:00', 5],
    ['the day before', '2026-04-30T23:59:00+09:00', null],
    ['the day after', '2026-05-06T00:00:00+09:00', null],
    // 01:00 in Tokyo is still the day before in UTC: the event's own date counts.
    ['own date, not UTC', '2026-05-03T01:00:00+09:00', 3],
    ['no start', null, null],
  ])('fall on a trip day: %s', (_, start, day) => {
    expect(tripDayOf(start, '2026-05-01T00:00:00Z', '2026-05-05T00:00:00Z')).toBe(day);
  });

  it('have no trip day on an undated trip', () => {
    expect(tripDayOf('2026-05-01T09:00:00Z', null, '2026-05-05')).toBeNull();
  });

  it('show in the zone of the event', () => {
    expect(formatWhen('2024-07-15T20:30:00-07:00', '2024-07-15T23:00:00-07:00', 'en-GB')).toBe('Mon, 15 Jul 2024, 20:30 – 23:00');
    expect(formatWhen('2024-07-15T20:30:00+09:00', null, 'en-GB')).toBe('Mon, 15 Jul 2024, 20:30');
    expect(formatWhen(null, '2024-07-15T20:30:00Z', 'en-GB')).toBe('');
  });
});

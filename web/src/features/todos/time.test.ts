import { describe, expect, it } from 'vitest';
import { formatInstant, inputValue, toRfc3339 } from './time';

describe('to-do times', () => {
  // [zone, wall clock typed, RFC 3339 sent]
  it.each([
    ['Asia/Taipei', '2026-03-08T09:30', '2026-03-08T09:30:00+08:00'],
    ['UTC', '2026-07-01T00:00', '2026-07-01T00:00:00+00:00'],
    ['Asia/Kolkata', '2026-01-15T23:45', '2026-01-15T23:45:00+05:30'],
    ['America/St_Johns', '2026-01-15T08:00', '2026-01-15T08:00:00-03:30'],
    // New York, the day clocks go forward: before and after the change.
    ['America/New_York', '2026-03-08T01:59', '2026-03-08T01:59:00-05:00'],
    ['America/New_York', '2026-03-08T03:00', '2026-03-08T03:00:00-04:00'],
    // 02:30 never happens there that night: the same moment an hour on.
    ['America/New_York', '2026-03-08T02:30', '2026-03-08T03:30:00-04:00'],
    // 01:30 happens twice when clocks go back: the first one.
    ['America/New_York', '2026-11-01T01:30', '2026-11-01T01:30:00-04:00'],
    ['Europe/Berlin', '2026-03-29T02:15', '2026-03-29T03:15:00+02:00'],
    ['Europe/Berlin', '2026-10-25T02:15', '2026-10-25T02:15:00+02:00'],
    ['Australia/Lord_Howe', '2026-10-04T02:10', '2026-10-04T02:40:00+11:00'],
    ['Asia/Taipei', '', ''],
    ['Asia/Taipei', '2026-03-08', ''],
  ])('in %s, %s is sent as %s', (zone, wall, sent) => {
    expect(toRfc3339(wall, zone)).toBe(sent);
  });

  // [zone, stored by the server, shown in the form]
  it.each([
    ['Asia/Taipei', '2025-01-01T08:00:00Z', '2025-01-01T16:00'],
    ['America/Los_Angeles', '2025-01-01T08:00:00Z', '2025-01-01T00:00'],
    ['America/Los_Angeles', '2025-07-01T08:00:00.5Z', '2025-07-01T01:00'],
    ['Asia/Tokyo', '2025-01-01T10:00:00+02:00', '2025-01-01T17:00'],
    ['Asia/Taipei', undefined, ''],
    ['Asia/Taipei', 'tomorrow', ''],
  ])('in %s, %s shows as %s', (zone, stored, shown) => {
    expect(inputValue(stored, zone)).toBe(shown);
  });

  it('come back to the form as they were typed, on both sides of a change of clocks', () => {
    for (const zone of ['America/New_York', 'Europe/London', 'Australia/Sydney', 'Pacific/Chatham']) {
      for (const wall of ['2026-03-28T23:10', '2026-04-05T12:00', '2026-10-04T04:30', '2026-11-01T00:45', '2026-12-31T23:59']) {
        const sent = toRfc3339(wall, zone);
        // What the server answers for it: the same instant in UTC.
        const answered = new Date(Date.parse(sent)).toISOString();
        expect(inputValue(answered, zone), `${zone} ${wall}`).toBe(wall);
      }
    }
  });

  it('read in the viewer zone', () => {
    expect(formatInstant('2025-01-01T08:00:00Z', 'en-GB', 'Asia/Taipei')).toBe('Wed 1 Jan, 16:00');
    expect(formatInstant('', 'en-GB', 'Asia/Taipei')).toBe('');
  });
});

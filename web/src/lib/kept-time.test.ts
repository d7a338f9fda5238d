import { describe, expect, it } from 'vitest';
import { keptTime } from './kept-time';

// Local times, so the cases hold in any time zone.
const at = (y: number, mo: number, d: number, h: number, mi: number) => new Date(y, mo - 1, d, h, mi).getTime();
const now = at(2026, 3, 14, 18, 5);

describe('the age of kept data', () => {
  it.each([
    ['earlier today: the time alone', at(2026, 3, 14, 10, 42), 'en', '10:42 AM'],
    ['just after midnight today', at(2026, 3, 14, 0, 1), 'en', '12:01 AM'],
    ['yesterday: with the date', at(2026, 3, 13, 23, 59), 'en', 'Mar 13, 11:59 PM'],
    ['last year: with the year', at(2025, 12, 31, 9, 0), 'en', 'Dec 31, 2025, 9:00 AM'],
    ['in Traditional Chinese', at(2026, 3, 14, 10, 42), 'zh-TW', '上午10:42'],
  ])('%s', (_, savedAt, locale, expected) => {
    expect(keptTime(savedAt, now, locale).replace(/\s/g, ' ')).toBe(expected);
  });
});

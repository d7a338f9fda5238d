// Event times are instants that keep the offset of the place they happen in:
// a concert at 20:30 in Kyoto reads 20:30 wherever it is looked at, and its
// date (not the viewer's) decides which trip day it falls on.
import { utcDay } from '../../lib/dates';

const RFC3339 = /^(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2})(?::\d{2}(?:\.\d+)?)?(Z|[+-]\d{2}:\d{2})$/i;
const DAY_MS = 86_400_000;

// "YYYY-MM-DDTHH:MM" as a datetime-local input shows it; '' when absent.
export function wallClock(value: string | null | undefined): string {
  const m = value ? RFC3339.exec(value) : null;
  return m ? `${m[1]}T${m[2]}` : '';
}

// The offset a stored time was written in ("+09:00", "Z"); '' when absent.
export function offsetOf(value: string | null | undefined): string {
  const m = value ? RFC3339.exec(value) : null;
  return m ? m[3].toUpperCase() : '';
}

// The browser's offset at a wall-clock time, as RFC 3339 writes it.
export function localOffset(wall: string): string {
  const minutes = -new Date(wall).getTimezoneOffset();
  if (!Number.isFinite(minutes)) return 'Z';
  const sign = minutes < 0 ? '-' : '+';
  const abs = Math.abs(minutes);
  return `${sign}${String(Math.floor(abs / 60)).padStart(2, '0')}:${String(abs % 60).padStart(2, '0')}`;
}

// A datetime-local value as RFC 3339: in `offset` when given (an edited
// event stays in its own zone), else in the browser's. null when empty.
export function toRfc3339(wall: string, offset = ''): string | null {
  if (!/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}$/.test(wall)) return null;
  return `${wall}:00${offset || localOffset(wall)}`;
}

// The day of a dated trip on which an event starts, or null when the event
// starts outside it (then the day has to be asked).
export function tripDayOf(start: string | null | undefined, tripStart: string | null | undefined, tripEnd: string | null | undefined): number | null {
  const day = utcDay(wallClock(start));
  const s = utcDay(tripStart), e = utcDay(tripEnd);
  if (day === null || s === null || e === null || day < s || day > e) return null;
  return Math.round((day - s) / DAY_MS) + 1;
}

// "Sat 15 Jul, 20:30 – 23:00" in the event's own zone.
export function formatWhen(start: string | null | undefined, end: string | null | undefined, locale: string): string {
  const at = (value: string | null | undefined) => {
    const w = wallClock(value);
    if (!w) return null;
    const [d, t] = w.split('T');
    const [y, mo, da] = d.split('-').map(Number);
    const [h, mi] = t.split(':').map(Number);
    return Date.UTC(y, mo - 1, da, h, mi);
  };
  const s = at(start), e = at(end);
  if (s === null) return '';
  const day: Intl.DateTimeFormatOptions = { timeZone: 'UTC', weekday: 'short', month: 'short', day: 'numeric', year: 'numeric' };
  const time: Intl.DateTimeFormatOptions = { timeZone: 'UTC', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' };
  const full = new Intl.DateTimeFormat(locale, { ...day, ...time });
  if (e === null || e <= s) return full.format(s);
  const sameDay = Math.floor(s / DAY_MS) === Math.floor(e / DAY_MS);
  return `${full.format(s)} – ${(sameDay ? new Intl.DateTimeFormat(locale, time) : full).format(e)}`;
}

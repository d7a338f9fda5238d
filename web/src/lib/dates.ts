// Trip dates are calendar dates kept at midnight UTC: every calculation here
// works in UTC so the viewer's time zone never shifts a day.
const DAY_MS = 86_400_000;

// The UTC midnight of a server date (RFC 3339 or YYYY-MM-DD); null when absent.
export function utcDay(value: string | null | undefined): number | null {
  if (!value) return null;
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(value);
  if (!m) return null;
  return Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
}

export function dayCount(start: string | null | undefined, end: string | null | undefined): number {
  const s = utcDay(start), e = utcDay(end);
  if (s === null || e === null) return 0;
  return Math.round((e - s) / DAY_MS) + 1;
}

// YYYY-MM-DD of day n (1-based) of a trip.
export function dateOfDay(start: string, n: number): string {
  const s = utcDay(start);
  if (s === null) return '';
  return isoDate(s + (n - 1) * DAY_MS);
}

export function isoDate(ms: number): string {
  return new Date(ms).toISOString().slice(0, 10);
}

// For date inputs: the YYYY-MM-DD of a server date.
export function inputDate(value: string | null | undefined): string {
  const d = utcDay(value);
  return d === null ? '' : isoDate(d);
}

export function formatDate(value: string | null | undefined, locale: string, opts: Intl.DateTimeFormatOptions = {}): string {
  const d = utcDay(value);
  if (d === null) return '';
  return new Intl.DateTimeFormat(locale, { timeZone: 'UTC', month: 'short', day: 'numeric', weekday: 'short', ...opts }).format(d);
}

export function formatRange(start: string | null | undefined, end: string | null | undefined, locale: string): string {
  if (!start || !end) return '';
  const opts: Intl.DateTimeFormatOptions = { year: 'numeric', month: 'short', day: 'numeric', weekday: undefined };
  // Each date stays on one line; a narrow screen breaks the range at its dash.
  const whole = (d: string) => formatDate(d, locale, opts).replace(/ /g, '\u00a0');
  return `${whole(start)} – ${whole(end)}`;
}

export type TripTime = 'now' | 'upcoming' | 'past' | 'undated';

// Where a trip stands relative to today (the viewer's calendar date).
export function tripTime(start: string | null | undefined, end: string | null | undefined, today: Date = new Date()): TripTime {
  const s = utcDay(start), e = utcDay(end);
  if (s === null || e === null) return 'undated';
  const t = Date.UTC(today.getFullYear(), today.getMonth(), today.getDate());
  if (t < s) return 'upcoming';
  if (t > e) return 'past';
  return 'now';
}

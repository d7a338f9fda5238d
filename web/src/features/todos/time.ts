// To-do times are instants: the server keeps them in UTC, and the form shows
// and takes them as the wall clock of the viewer's zone. The zone is passed
// in, so the same rules hold for any zone, across its daylight-saving changes.
const WALL = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})$/;
const HOUR_MS = 3_600_000;

export function browserZone(): string {
  return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
}

const parts = new Map<string, Intl.DateTimeFormat>();
function partsIn(zone: string): Intl.DateTimeFormat {
  let f = parts.get(zone);
  if (!f) {
    f = new Intl.DateTimeFormat('en-US', {
      timeZone: zone, hourCycle: 'h23', year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit',
    });
    parts.set(zone, f);
  }
  return f;
}

// The wall clock of an instant in a zone, as milliseconds of a UTC date.
function wallMs(ms: number, zone: string): number {
  const p: Record<string, number> = {};
  for (const part of partsIn(zone).formatToParts(ms)) if (part.type !== 'literal') p[part.type] = Number(part.value);
  return Date.UTC(p.year, p.month - 1, p.day, p.hour, p.minute, p.second);
}

// Minutes a zone is ahead of UTC at an instant.
export function offsetMinutes(ms: number, zone: string): number {
  const whole = ms - (ms % 1000);
  return Math.round((wallMs(whole, zone) - whole) / 60_000);
}

function pad(n: number): string {
  return String(n).padStart(2, '0');
}

function offsetText(minutes: number): string {
  const abs = Math.abs(minutes);
  return `${minutes < 0 ? '-' : '+'}${pad(Math.floor(abs / 60))}:${pad(abs % 60)}`;
}

function wallText(ms: number): string {
  const d = new Date(ms);
  return `${d.getUTCFullYear()}-${pad(d.getUTCMonth() + 1)}-${pad(d.getUTCDate())}T${pad(d.getUTCHours())}:${pad(d.getUTCMinutes())}`;
}

// A server time as a datetime-local value in the zone; '' when absent or unreadable.
export function inputValue(value: string | null | undefined, zone: string): string {
  const ms = value ? Date.parse(value) : NaN;
  return Number.isNaN(ms) ? '' : wallText(wallMs(ms, zone));
}

// The instant a wall-clock time names in a zone. A time the clocks skip
// (spring forward) moves on by the gap; a time that happens twice (fall
// back) is its first occurrence — as calendars and Temporal do.
export function instantOf(wall: string, zone: string): number | null {
  const m = WALL.exec(wall);
  if (!m) return null;
  const w = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5]);
  const before = offsetMinutes(w - 24 * HOUR_MS, zone);
  const after = offsetMinutes(w + 24 * HOUR_MS, zone);
  const fits = [before, after]
    .map((o) => w - o * 60_000)
    .filter((ms) => wallMs(ms, zone) === w)
    .sort((a, b) => a - b);
  return fits[0] ?? w - before * 60_000;
}

// A datetime-local value as RFC 3339 with the zone's offset at that time;
// '' when empty, which is how the server is told to clear a time.
export function toRfc3339(wall: string, zone: string): string {
  const ms = instantOf(wall, zone);
  if (ms === null) return '';
  return `${wallText(wallMs(ms, zone))}:00${offsetText(offsetMinutes(ms, zone))}`;
}

// "Mon 3 Mar, 09:30" in the viewer's language and zone.
export function formatInstant(value: string | null | undefined, locale: string, zone: string): string {
  const ms = value ? Date.parse(value) : NaN;
  if (Number.isNaN(ms)) return '';
  return new Intl.DateTimeFormat(locale, {
    timeZone: zone, weekday: 'short', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit', hourCycle: 'h23',
  }).format(ms);
}

// The age of kept data as people read it: the time alone when it is from
// today, with the date otherwise, and the year only when it is another year.
export function keptTime(savedAt: number, now: number, locale: string): string {
  const saved = new Date(savedAt);
  const today = new Date(now);
  const time: Intl.DateTimeFormatOptions = { hour: 'numeric', minute: '2-digit' };
  if (saved.toDateString() === today.toDateString()) return new Intl.DateTimeFormat(locale, time).format(saved);
  const year = saved.getFullYear() === today.getFullYear() ? {} : { year: 'numeric' as const };
  return new Intl.DateTimeFormat(locale, { ...year, month: 'short', day: 'numeric', ...time }).format(saved);
}

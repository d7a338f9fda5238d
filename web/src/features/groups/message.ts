// What a chat message may be: the server trims it and counts code points, so
// the counter shown while typing does the same.
export const MESSAGE_MAX = 2000;

export function messageLength(text: string): number {
  return [...text.trim()].length;
}

export type MessageProblem = 'empty' | 'long' | undefined;

export function messageProblem(text: string): MessageProblem {
  const n = messageLength(text);
  if (n === 0) return 'empty';
  return n > MESSAGE_MAX ? 'long' : undefined;
}

// A message's time: the clock alone today, the date too on other days.
export function messageTime(iso: string, now: Date, locale: string): string {
  const at = new Date(iso);
  if (Number.isNaN(at.getTime())) return '';
  const sameDay = at.toDateString() === now.toDateString();
  const opts: Intl.DateTimeFormatOptions = sameDay
    ? { hour: 'numeric', minute: '2-digit' }
    : { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit', ...(at.getFullYear() !== now.getFullYear() ? { year: 'numeric' } : {}) };
  return new Intl.DateTimeFormat(locale, opts).format(at);
}

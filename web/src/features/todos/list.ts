// How the to-do list reads for one person: what is still open for them
// comes first, soonest due first, and what they have done sinks below.
import type { Todo } from './types';

export function mine(todo: Todo, me: string) {
  return todo.assignees.find((a) => a.user_id === me);
}

// Done for me when I ticked it; a to-do that isn't mine is done once
// everyone on it has ticked it.
export function isDone(todo: Todo, me: string): boolean {
  const own = mine(todo, me);
  if (own) return !!own.done_at;
  return todo.assignees.length > 0 && todo.assignees.every((a) => !!a.done_at);
}

// Open before done; among open ones by due time, undated last; otherwise
// the server's order (creation) stays.
export function ordered(todos: Todo[], me: string): Todo[] {
  const due = (t: Todo) => (t.due_at ? Date.parse(t.due_at) : Infinity);
  return todos
    .map((todo, i) => ({ todo, i, done: isDone(todo, me) }))
    .sort((a, b) => Number(a.done) - Number(b.done) || (a.done ? 0 : due(a.todo) - due(b.todo)) || a.i - b.i)
    .map((x) => x.todo);
}

// A reminder on an open to-do of mine: the moment notifications are worth offering.
export function remindsMe(todos: Todo[], me: string): boolean {
  return todos.some((t) => !!t.remind_at && mine(t, me) && !isDone(t, me));
}

// The repeat choices of the form and the minutes each one stands for.
export const REPEATS = [
  { value: 'once', minutes: 0, key: 'todos.repeatOnce' },
  { value: '15', minutes: 15, key: 'todos.repeat15' },
  { value: '60', minutes: 60, key: 'todos.repeatHour' },
  { value: '1440', minutes: 1440, key: 'todos.repeatDay' },
  { value: 'custom', minutes: -1, key: 'todos.repeatCustom' },
] as const;
export type Repeat = (typeof REPEATS)[number]['value'];

export function repeatOf(minutes: number): { repeat: Repeat; custom: string } {
  const fixed = REPEATS.find((r) => r.minutes === Math.max(0, minutes));
  return fixed ? { repeat: fixed.value, custom: '' } : { repeat: 'custom', custom: String(minutes) };
}

// The interval to send, or null when the custom minutes are not a whole
// number from 1 to a year. A number field hands over a number, or '' when empty.
export function minutesOf(repeat: Repeat, custom: string | number | null): number | null {
  if (repeat !== 'custom') return REPEATS.find((r) => r.value === repeat)!.minutes;
  const text = String(custom ?? '').trim();
  const n = Number(text);
  return /^\d+$/.test(text) && n > 0 && n <= 525_600 ? n : null;
}

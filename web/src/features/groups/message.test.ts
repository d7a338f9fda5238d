import { describe, expect, it } from 'vitest';
import { MESSAGE_MAX, messageLength, messageProblem, messageTime } from './message';

describe('a chat message', () => {
  it.each([
    ['', 0, 'empty'],
    [' \n\t ', 0, 'empty'],
    ['hi', 2, undefined],
    ['  hi\n', 2, undefined],
    ['a'.repeat(MESSAGE_MAX), 2000, undefined],
    ['a'.repeat(MESSAGE_MAX + 1), 2001, 'long'],
    // Characters, not bytes or UTF-16 units, as the server counts them.
    ['好'.repeat(MESSAGE_MAX), 2000, undefined],
    ['😀'.repeat(MESSAGE_MAX), 2000, undefined],
    ['😀'.repeat(MESSAGE_MAX + 1), 2001, 'long'],
    ['   ' + 'a'.repeat(MESSAGE_MAX) + '   ', 2000, undefined],
  ])('%j counts %i and is refused for %s', (text, count, problem) => {
    expect(messageLength(text)).toBe(count);
    expect(messageProblem(text)).toBe(problem);
  });

  it('shows the clock alone for today and the date for other days', () => {
    const now = new Date(2026, 5, 15, 18, 0);
    expect(messageTime(new Date(2026, 5, 15, 9, 5).toISOString(), now, 'en')).toBe('9:05 AM');
    expect(messageTime(new Date(2026, 5, 14, 9, 5).toISOString(), now, 'en')).toBe('Jun 14, 9:05 AM');
    expect(messageTime(new Date(2025, 11, 31, 23, 0).toISOString(), now, 'en')).toBe('Dec 31, 2025, 11:00 PM');
    expect(messageTime('not a time', now, 'en')).toBe('');
  });
});

import { describe, expect, it } from 'vitest';
import { isDone, minutesOf, ordered, remindsMe, repeatOf } from './list';
import type { Todo, TodoAssignee } from './types';

const ME = 'me';
let n = 0;
function todo(title: string, assignees: TodoAssignee[], extra: Partial<Todo> = {}): Todo {
  return { id: `t${++n}`, trip_id: 'trip', title, created_by: ME, remind_interval_minutes: 0, created_at: '', assignees, ...extra };
}
const open = (user_id: string): TodoAssignee => ({ user_id, name: user_id });
const done = (user_id: string): TodoAssignee => ({ user_id, name: user_id, done_at: '2026-01-01T00:00:00Z' });

describe('the to-do list', () => {
  it.each([
    ['mine, ticked', [done(ME), open('mei')], true],
    ['mine, open while others ticked', [open(ME), done('mei')], false],
    ["others', all ticked", [done('mei'), done('jun')], true],
    ["others', one still open", [done('mei'), open('jun')], false],
    ['nobody on it', [], false],
  ])('is done: %s', (_, assignees, expected) => {
    expect(isDone(todo('x', assignees as TodoAssignee[]), ME)).toBe(expected);
  });

  it('puts open ones first by due time, undated after, and what is done last', () => {
    const list = [
      todo('done early', [done(ME)], { due_at: '2026-01-01T00:00:00Z' }),
      todo('undated A', [open(ME)]),
      todo('late', [open(ME)], { due_at: '2026-03-01T00:00:00+08:00' }),
      todo('early', [open('mei')], { due_at: '2026-02-28T17:00:00Z' }),
      todo('undated B', [open(ME)]),
      todo('done undated', [done('mei')]),
    ];
    // "late" is 16:00 UTC on 28 Feb, an hour before "early".
    expect(ordered(list, ME).map((t) => t.title)).toEqual(['late', 'early', 'undated A', 'undated B', 'done early', 'done undated']);
  });

  it('offers notifications only for a reminder of mine that is still open', () => {
    const at = { remind_at: '2026-01-01T00:00:00Z' };
    expect(remindsMe([todo('a', [open(ME)], at)], ME)).toBe(true);
    expect(remindsMe([todo('a', [done(ME)], at)], ME)).toBe(false);
    expect(remindsMe([todo('a', [open('mei')], at)], ME)).toBe(false);
    expect(remindsMe([todo('a', [open(ME)])], ME)).toBe(false);
  });

  it.each([
    [0, 'once', ''],
    [-5, 'once', ''],
    [15, '15', ''],
    [60, '60', ''],
    [1440, '1440', ''],
    [90, 'custom', '90'],
  ])('shows an interval of %i minutes as %s', (minutes, repeat, custom) => {
    expect(repeatOf(minutes)).toEqual({ repeat, custom });
  });

  it.each([
    ['once', '', 0],
    ['60', '45', 60],
    ['custom', ' 90 ', 90],
    ['custom', '0', null],
    ['custom', '1.5', null],
    ['custom', '-3', null],
    ['custom', '', null],
    ['custom', '1000000', null],
    ['custom', 45, 45],
    ['custom', null, null],
  ] as const)('sends %s with custom %j as %j minutes', (repeat, custom, minutes) => {
    expect(minutesOf(repeat, custom)).toBe(minutes);
  });
});

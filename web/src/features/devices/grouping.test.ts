import { describe, expect, it } from 'vitest';
import { groupDevices } from './grouping';
import type { Device } from './types';

const dev = (id: string, user_id: string | undefined, created_at: string, kind = 'user'): Device => ({
  id, user_id, name: id, kind, created_at,
});

describe('groupDevices', () => {
  const devices = [
    dev('b1', 'bob', '2026-01-01T00:00:00Z'),
    dev('m1', 'me', '2026-01-01T00:00:00Z'),
    dev('ai', 'me', '2026-01-05T00:00:00Z', 'mcp'),
    dev('m2', 'me', '2026-01-03T00:00:00Z'),
    dev('b2', 'bob', '2026-01-04T00:00:00Z'),
  ];

  it.each([
    ['own first, each newest first', devices, 'user', 'm1', [['me', ['m2', 'm1']], ['bob', ['b2', 'b1']]]],
    ['only the asked kind', devices, 'mcp', 'm1', [['me', ['ai']]]],
    ['rows without an owner are mine', [dev('x', undefined, '2026-01-01T00:00:00Z')], 'user', undefined, [['me', ['x']]]],
    ['nothing', [], 'user', 'm1', []],
  ] as const)('%s', (_, list, kind, mine, want) => {
    const got = groupDevices([...list], kind, 'me', mine);
    expect(got.map((g) => [g.userId, g.devices.map((d) => d.id)])).toEqual(want);
  });

  it('marks this browser only, and only when its id is known', () => {
    const marked = (mine: string | undefined) =>
      groupDevices(devices, 'user', 'me', mine).flatMap((g) => g.devices.filter((d) => d.mine).map((d) => d.id));
    expect(marked('m1')).toEqual(['m1']);
    expect(marked('b2')).toEqual(['b2']);
    expect(marked(undefined)).toEqual([]);
    expect(groupDevices(devices, 'user', 'me', 'm1').find((g) => g.userId === 'me')?.own).toBe(true);
  });
});

import { describe, expect, it } from 'vitest';
import { clickTarget } from './navigate';

describe('a notification click', () => {
  it.each<[unknown, string | null]>([
    [{ type: 'navigate', url: '/trips/7/todos' }, '/trips/7/todos'],
    [{ type: 'navigate', url: '/' }, '/'],
    [{ type: 'navigate', url: '/trips?x=1#y' }, '/trips?x=1#y'],
    [{ type: 'navigate', url: '//evil.example/x' }, null],
    [{ type: 'navigate', url: '/\\evil.example' }, null],
    [{ type: 'navigate', url: 'https://evil.example/' }, null],
    [{ type: 'navigate', url: 'javascript:alert(1)' }, null],
    [{ type: 'navigate' }, null],
    [{ type: 'keep', url: '/trips' }, null],
    ['navigate', null],
    [null, null],
  ])('%j opens %j', (data, target) => {
    expect(clickTarget(data)).toBe(target);
  });
});

import { describe, expect, it } from 'vitest';
import { PAGE, again, extend, following } from './pages';

describe('photo list paging', () => {
  it.each([
    ['nothing more', 60, 60, null],
    ['the next page of whole pages', 120, 300, { page: 3, limit: PAGE, replace: false }],
    // 119 after a duplicate was dropped: everything again, one page further.
    ['the list anew when pages were shifted', 119, 121, { page: 1, limit: 120, replace: true }],
    ['at least a page more from a shifted list', 120 + 1, 200, { page: 1, limit: 180, replace: true }],
  ] as const)('%s', (_, shown, total, fetch) => {
    expect(following(shown, total)).toEqual(fetch);
  });

  it('fetches again at least one page, and whole pages', () => {
    expect([again(0), again(60), again(61)].map((f) => f.limit)).toEqual([60, 60, 120]);
  });

  it('extends without repeating photos', () => {
    const ids = (list: { id: string }[]) => list.map((p) => p.id);
    expect(ids(extend([{ id: 'a' }, { id: 'b' }], [{ id: 'b' }, { id: 'c' }]))).toEqual(['a', 'b', 'c']);
  });
});

import { describe, expect, it } from 'vitest';
import { IDBFactory } from 'fake-indexeddb';
import { OfflineStore } from './offline-store';

const fresh = (limit?: number, maxText?: number) => {
  const factory = new IDBFactory();
  return new OfflineStore({ factory: () => factory, limit, maxText });
};

describe('the offline store', () => {
  it('gives back what was kept, with its time, for the same user and key only', async () => {
    const store = fresh();
    expect(await store.put('u1', 'trips', { trips: [{ id: 't1' }] }, 1000)).toBe(true);
    await store.put('u2', 'trips', { trips: [] }, 2000);

    expect(await store.get('u1', 'trips')).toEqual({ data: { trips: [{ id: 't1' }] }, savedAt: 1000 });
    expect(await store.get('u2', 'trips')).toEqual({ data: { trips: [] }, savedAt: 2000 });
    expect(await store.get('u3', 'trips')).toBeUndefined();
    expect(await store.get('u1', 'trip:t1')).toBeUndefined();
  });

  it('keeps at most its limit, dropping the entry saved longest ago', async () => {
    const store = fresh(3);
    await store.put('u1', 'a', 1, 1);
    await store.put('u1', 'b', 2, 2);
    await store.put('u1', 'c', 3, 3);
    // Saving "a" again makes it the newest, so "b" is the one to go.
    await store.put('u1', 'a', 10, 4);
    await store.put('u1', 'd', 4, 5);

    const left = await Promise.all(['a', 'b', 'c', 'd'].map((k) => store.get('u1', k)));
    expect(left.map((k) => k?.data)).toEqual([10, undefined, 3, 4]);
  });

  it('forgets everything on clear, including a put that was still on its way', async () => {
    const store = fresh();
    await store.put('u1', 'trips', [1]);
    const late = store.put('u2', 'trips', [2]);
    await store.clear();
    await late;
    expect(await store.get('u1', 'trips')).toBeUndefined();
    expect(await store.get('u2', 'trips')).toBeUndefined();
  });

  it('does not keep what it cannot write as JSON or what is beyond its size', async () => {
    const store = fresh(100, 20);
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(await store.put('u1', 'cyclic', cyclic)).toBe(false);
    expect(await store.put('u1', 'big', 'x'.repeat(30))).toBe(false);
    expect(await store.put('u1', 'nothing', undefined)).toBe(false);
    expect(await store.get('u1', 'big')).toBeUndefined();
  });

  // Private windows, blocked storage and databases that never answer.
  const broken: [string, () => IDBFactory | undefined][] = [
    ['no IndexedDB at all', () => undefined],
    ['open throws', () => ({ open: () => { throw new DOMException('denied', 'SecurityError'); } }) as unknown as IDBFactory],
    ['open fails', () => ({ open: () => {
      const req = {} as IDBOpenDBRequest;
      setTimeout(() => req.onerror?.(new Event('error')), 0);
      return req;
    } }) as unknown as IDBFactory],
    ['open never answers', () => ({ open: () => ({}) }) as unknown as IDBFactory],
  ];

  it.each(broken)('degrades to "not kept" when %s', async (_, factory) => {
    const store = new OfflineStore({ factory, waitMs: 20 });
    expect(await store.put('u1', 'trips', [1])).toBe(false);
    expect(await store.get('u1', 'trips')).toBeUndefined();
    await expect(store.clear()).resolves.toBeUndefined();
  });
});

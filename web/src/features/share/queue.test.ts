import { describe, expect, it } from 'vitest';
import { ApiError } from '../../lib/api';
import type { InboxDraft } from './parse';
import { QUEUE_KEY, ShareQueue, type KeyValueStore } from './queue';

function memory(): KeyValueStore & { data: Map<string, string> } {
  const data = new Map<string, string>();
  return { data, getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v), removeItem: (k) => void data.delete(k) };
}

// A sender that fails with the given errors in turn, then succeeds.
function sender(failures: unknown[] = []) {
  const sent: InboxDraft[] = [];
  const send = async (share: InboxDraft) => {
    await Promise.resolve();
    const failure = failures.shift();
    if (failure) throw failure;
    sent.push(share);
  };
  return { sent, send };
}

describe('kept shares', () => {
  it('go out oldest first and leave nothing behind', async () => {
    const store = memory();
    const s = sender();
    const q = new ShareQueue(store, s.send);
    q.keep({ url: 'https://a.example', note: '' });
    q.keep({ url: '', note: 'second' });
    expect(await q.flush()).toBe(2);
    expect(s.sent).toEqual([{ url: 'https://a.example', note: '' }, { url: '', note: 'second' }]);
    expect(store.data.has(QUEUE_KEY)).toBe(false);
  });

  it.each([
    ['no connection', new ApiError(0, 'NETWORK', 'down')],
    ['a signed-out device', new ApiError(401, 'HTTP_401', 'unauthorized')],
    ['a failing server', new ApiError(503, 'HTTP_503', 'busy')],
  ])('stay, in order, after %s', async (_, failure) => {
    const store = memory();
    const s = sender([failure]);
    const q = new ShareQueue(store, s.send);
    q.keep({ url: '', note: 'one' });
    q.keep({ url: '', note: 'two' });
    expect(await q.flush()).toBe(0);
    expect(q.items().map((i) => i.note)).toEqual(['one', 'two']);
    expect(await q.flush()).toBe(2);
    expect(s.sent.map((i) => i.note)).toEqual(['one', 'two']);
  });

  it('are dropped when the server refuses them for good, and the rest still go', async () => {
    const s = sender([new ApiError(400, 'HTTP_400', 'url or note is required')]);
    const q = new ShareQueue(memory(), s.send);
    q.keep({ url: '', note: 'bad' });
    q.keep({ url: '', note: 'good' });
    expect(await q.flush()).toBe(1);
    expect(s.sent.map((i) => i.note)).toEqual(['good']);
    expect(q.items()).toEqual([]);
  });

  it('are sent once when two flushes overlap', async () => {
    const s = sender();
    const q = new ShareQueue(memory(), s.send);
    q.keep({ url: '', note: 'once' });
    await Promise.all([q.flush(), q.flush()]);
    expect(s.sent).toHaveLength(1);
  });

  it('survive a damaged store as an empty queue', async () => {
    const store = memory();
    store.setItem(QUEUE_KEY, '{not json');
    const q = new ShareQueue(store, sender().send);
    expect(q.items()).toEqual([]);
    store.setItem(QUEUE_KEY, JSON.stringify([{ id: 'x', url: '', note: '' }, null, { id: 'y', url: '', note: 'ok' }]));
    expect(q.items().map((i) => i.id)).toEqual(['y']);
  });
});

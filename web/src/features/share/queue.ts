// Shares that could not be sent yet (this browser is not paired, or the
// server cannot be reached), kept in local storage until they are.
import { ApiError } from '../../lib/api';
import type { InboxDraft } from './parse';

export interface KeptShare extends InboxDraft {
  id: string;
  kept_at: string;
}

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export const QUEUE_KEY = 'wk.sharedQueue';

// Worth another try later: no connection, a signed-out device (the share
// goes out after pairing again) or a failing server. Any other refusal
// would be refused again, so the share is dropped rather than kept forever.
function later(err: unknown): boolean {
  return !(err instanceof ApiError) || err.status === 0 || err.status === 401 || err.status >= 500;
}

export class ShareQueue {
  private sending: Promise<number> | null = null;

  constructor(
    private readonly store: KeyValueStore,
    private readonly send: (share: InboxDraft) => Promise<unknown>,
  ) {}

  items(): KeptShare[] {
    try {
      const parsed: unknown = JSON.parse(this.store.getItem(QUEUE_KEY) ?? '[]');
      return Array.isArray(parsed) ? parsed.filter((s): s is KeptShare => !!s && typeof s.id === 'string' && (!!s.url || !!s.note)) : [];
    } catch {
      return [];
    }
  }

  keep(share: InboxDraft, now = new Date()): KeptShare {
    const kept: KeptShare = { id: `${now.getTime()}-${Math.random().toString(36).slice(2, 8)}`, url: share.url, note: share.note, kept_at: now.toISOString() };
    this.write([...this.items(), kept]);
    return kept;
  }

  // Sends what is kept, oldest first, and answers how many went out. One run
  // at a time: a second call while one runs joins it, so nothing is sent twice.
  flush(): Promise<number> {
    this.sending ??= this.run().finally(() => (this.sending = null));
    return this.sending;
  }

  private async run(): Promise<number> {
    let sent = 0;
    for (const share of this.items()) {
      try {
        await this.send({ url: share.url, note: share.note });
        sent++;
      } catch (err) {
        if (later(err)) break;
      }
      this.write(this.items().filter((s) => s.id !== share.id));
    }
    return sent;
  }

  private write(items: KeptShare[]): void {
    if (items.length === 0) this.store.removeItem(QUEUE_KEY);
    else this.store.setItem(QUEUE_KEY, JSON.stringify(items));
  }
}

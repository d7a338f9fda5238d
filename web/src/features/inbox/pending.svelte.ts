// The count of pending inbox items beside the Inbox link, and the kept
// shares that go out whenever this device can reach the server.
import { auth } from '../../lib/auth.svelte';
import { isUp } from '../../lib/connectivity.svelte';
import { ShareQueue } from '../share/queue';
import { listInbox, createInboxItem } from './api';

// The list answers no total; counting a page this size is enough for a badge.
export const PENDING_CAP = 100;

export const pending = $state({ count: 0 });

export const shareQueue = new ShareQueue(
  { getItem: (k) => localStorage.getItem(k), setItem: (k, v) => localStorage.setItem(k, v), removeItem: (k) => localStorage.removeItem(k) },
  (share) => createInboxItem(share),
);

export async function refreshPending(): Promise<void> {
  if (!auth.device) return;
  try {
    pending.count = (await listInbox('pending', PENDING_CAP)).data.length;
  } catch {
    /* the badge keeps its last count */
  }
}

// Sends kept shares (after pairing, on focus, when back online), then counts.
export async function sendKeptShares(): Promise<void> {
  if (auth.device && isUp() && shareQueue.items().length > 0) await shareQueue.flush();
  await refreshPending();
}

export function badgeText(count: number): string {
  return count >= PENDING_CAP ? `${PENDING_CAP - 1}+` : String(count);
}

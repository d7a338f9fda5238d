// Whether the server can be reached: the browser's online flag combined with
// API failures; while down, /health is polled every 15 s. Whoever asked is
// told once each time the connection comes back.
import { configureApi } from './api';

export const connectivity = $state({ online: true, reachable: true });

const returns = new Set<() => void>();
let timer: ReturnType<typeof setInterval> | undefined;

export function isUp(): boolean {
  return connectivity.online && connectivity.reachable;
}

// Calls `back` each time the connection returns; the answer stops it.
export function onReconnect(back: () => void): () => void {
  returns.add(back);
  return () => returns.delete(back);
}

// Applies a change and tells the listeners when it brought the connection back.
function update(change: () => void): void {
  const was = isUp();
  change();
  if (!was && isUp()) for (const back of [...returns]) back();
}

async function probe(): Promise<void> {
  try {
    const res = await fetch('/health', { cache: 'no-store' });
    if (res.ok) mark(true);
  } catch {
    /* still down */
  }
}

function mark(up: boolean): void {
  update(() => (connectivity.reachable = up));
  if (!up && !timer) timer = setInterval(probe, 15_000);
  if (up && timer) {
    clearInterval(timer);
    timer = undefined;
  }
}

export function initConnectivity(): void {
  connectivity.online = navigator.onLine;
  addEventListener('online', () => {
    update(() => (connectivity.online = true));
    void probe();
  });
  addEventListener('offline', () => (connectivity.online = false));
  configureApi({ onNetwork: mark });
}

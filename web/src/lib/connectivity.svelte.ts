// Whether the server can be reached: the browser's online flag combined with
// API failures; while down, /health is polled every 15 s.
import { configureApi } from './api';

export const connectivity = $state({ online: true, reachable: true });

let timer: ReturnType<typeof setInterval> | undefined;

async function probe(): Promise<void> {
  try {
    const res = await fetch('/health', { cache: 'no-store' });
    if (res.ok) mark(true);
  } catch {
    /* still down */
  }
}

function mark(up: boolean): void {
  connectivity.reachable = up;
  if (!up && !timer) timer = setInterval(probe, 15_000);
  if (up && timer) {
    clearInterval(timer);
    timer = undefined;
  }
}

export function initConnectivity(): void {
  connectivity.online = navigator.onLine;
  addEventListener('online', () => ((connectivity.online = true), probe()));
  addEventListener('offline', () => (connectivity.online = false));
  configureApi({ onNetwork: mark });
}

export function isUp(): boolean {
  return connectivity.online && connectivity.reachable;
}

// A screen's data: loaded on mount, aborted when the screen is left, loaded
// again when the connection returns. A screen that passes a key has each
// answer kept on this device, and is shown the kept answer, with its age,
// when a later load fails for want of a connection.
import { onDestroy } from 'svelte';
import { ApiError } from './api';
import { auth } from './auth.svelte';
import { isUp, onReconnect } from './connectivity.svelte';
import { errorText } from './errors';
import { t } from './i18n/index.svelte';
import { keptStore } from './offline-store';

export interface Loaded<T> {
  status: 'loading' | 'ready' | 'error';
  data: T | undefined;
  error: string;
  reload: () => Promise<void>;
  // When the data shown was fetched, and whether a newer load failed offline.
  savedAt: number | undefined;
  stale: boolean;
}

export interface LoadOptions {
  // Names what this screen shows ("trips", "trip:<id>") among what is kept;
  // a function for a screen whose filters change what it shows.
  key?: string | (() => string);
}

// A failure that says nothing about the data, only that the server is out of
// reach. Whatever the server answered is never one.
export function offlineFailure(err: unknown, up: boolean): boolean {
  if (err instanceof ApiError) return err.code === 'NETWORK' || err.code === 'TIMEOUT';
  return !up;
}

export function loader<T>(fetcher: (signal: AbortSignal) => Promise<T>, options: LoadOptions = {}): Loaded<T> {
  const keyOf = () => (typeof options.key === 'function' ? options.key() : options.key);
  let controller = new AbortController();
  const state = $state<Loaded<T>>({
    status: 'loading',
    data: undefined,
    error: '',
    savedAt: undefined,
    stale: false,
    reload: async () => {
      controller.abort();
      controller = new AbortController();
      const signal = controller.signal;
      if (state.data === undefined) state.status = 'loading';
      const user = auth.device?.user.id;
      const key = keyOf();
      try {
        const data = await fetcher(signal);
        if (signal.aborted) return;
        const savedAt = Date.now();
        // Only for the user who asked: a sign-out while it loaded keeps nothing.
        if (key && user && auth.device?.user.id === user) void keptStore.put(user, key, data, savedAt);
        state.data = data;
        state.savedAt = savedAt;
        state.stale = false;
        state.error = '';
        state.status = 'ready';
      } catch (err) {
        if (signal.aborted) return;
        state.error = errorText(err);
        const offline = offlineFailure(err, isUp());
        if (state.data !== undefined) {
          state.stale ||= offline;
          return;
        }
        if (key && offline) {
          const kept = user ? await keptStore.get<T>(user, key) : undefined;
          if (signal.aborted) return;
          if (kept) {
            state.data = kept.data;
            state.savedAt = kept.savedAt;
            state.stale = true;
            state.status = 'ready';
            return;
          }
          state.error = t('offline.unavailable');
        }
        state.status = 'error';
      }
    },
  });
  const stop = onReconnect(() => void state.reload());
  onDestroy(() => {
    stop();
    controller.abort();
  });
  void state.reload();
  return state;
}

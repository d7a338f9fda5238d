// A screen's data: loaded on mount, aborted when the screen is left.
import { onDestroy } from 'svelte';
import { errorText } from './errors';

export interface Loaded<T> {
  status: 'loading' | 'ready' | 'error';
  data: T | undefined;
  error: string;
  reload: () => Promise<void>;
}

export function loader<T>(fetcher: (signal: AbortSignal) => Promise<T>): Loaded<T> {
  let controller = new AbortController();
  const state = $state<Loaded<T>>({
    status: 'loading',
    data: undefined,
    error: '',
    reload: async () => {
      controller.abort();
      controller = new AbortController();
      const signal = controller.signal;
      if (state.data === undefined) state.status = 'loading';
      try {
        const data = await fetcher(signal);
        if (signal.aborted) return;
        state.data = data;
        state.status = 'ready';
      } catch (err) {
        if (signal.aborted) return;
        state.error = errorText(err);
        if (state.data === undefined) state.status = 'error';
      }
    },
  });
  onDestroy(() => controller.abort());
  void state.reload();
  return state;
}

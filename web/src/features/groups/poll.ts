// Repeats a load while someone can see it: only when the page is visible and
// the server reachable, at once when both become true again, then one
// interval after the previous load ended (a slow answer never piles up).
export interface PollState {
  visible: boolean;
  online: boolean;
}

export interface Poller {
  update(change: Partial<PollState>): void;
  // Loads now, outside the rhythm (after sending, say); keeps the rhythm.
  now(): void;
  stop(): void;
}

export function poller(run: () => Promise<void>, intervalMs: number, start: PollState): Poller {
  const state = { ...start };
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  // A load started before a pause must not schedule after it.
  let round = 0;

  const wanted = () => !stopped && state.visible && state.online;

  function halt(): void {
    round++;
    clearTimeout(timer);
    timer = undefined;
  }

  async function tick(mine: number): Promise<void> {
    timer = undefined;
    try {
      await run();
    } catch {
      /* the next round tries again */
    }
    if (mine === round && wanted()) timer = setTimeout(() => void tick(mine), intervalMs);
  }

  function resume(): void {
    halt();
    void tick(round);
  }

  if (wanted()) resume();

  return {
    update(change) {
      const was = wanted();
      Object.assign(state, change);
      if (was && !wanted()) halt();
      else if (!was && wanted()) resume();
    },
    now() {
      if (wanted()) resume();
    },
    stop() {
      stopped = true;
      halt();
    },
  };
}

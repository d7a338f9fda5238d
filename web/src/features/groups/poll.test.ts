import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { poller, type PollState } from './poll';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const seen = { visible: true, online: true };

// Counts loads; each load ends after `takes` ms.
function counting(takes = 0) {
  const loads = { count: 0 };
  const run = () => {
    loads.count++;
    return takes ? new Promise<void>((resolve) => setTimeout(resolve, takes)) : Promise.resolve();
  };
  return { loads, run };
}

describe('the chat poller', () => {
  it('loads at once and then every interval while visible and online', async () => {
    const { loads, run } = counting();
    const p = poller(run, 10_000, seen);
    expect(loads.count).toBe(1);
    await vi.advanceTimersByTimeAsync(9_999);
    expect(loads.count).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(loads.count).toBe(2);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(loads.count).toBe(4);
    p.stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(loads.count).toBe(4);
  });

  it.each<[string, Partial<PollState>, Partial<PollState>]>([
    ['hidden', { visible: false }, { visible: true }],
    ['offline', { online: false }, { online: true }],
    ['hidden and offline', { visible: false, online: false }, { visible: true, online: true }],
  ])('pauses while %s and loads at once when back', async (_, pause, back) => {
    const { loads, run } = counting();
    const p = poller(run, 10_000, seen);
    await vi.advanceTimersByTimeAsync(1_000);
    p.update(pause);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(loads.count).toBe(1);
    p.update(back);
    expect(loads.count).toBe(2);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(loads.count).toBe(3);
    p.stop();
  });

  it('waits for both: visible but offline, or online but hidden, loads nothing', async () => {
    const { loads, run } = counting();
    const p = poller(run, 10_000, { visible: false, online: false });
    p.update({ visible: true });
    p.update({ visible: false, online: true });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(loads.count).toBe(0);
    p.update({ visible: true });
    expect(loads.count).toBe(1);
    p.stop();
  });

  it('counts the interval from the end of a slow load, and a load that fails keeps the rhythm', async () => {
    let calls = 0;
    const p = poller(async () => {
      calls++;
      await new Promise((resolve) => setTimeout(resolve, 4_000));
      if (calls === 1) throw new Error('down');
    }, 10_000, seen);
    await vi.advanceTimersByTimeAsync(13_999);
    expect(calls).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toBe(2);
    p.stop();
  });

  it('a load in flight when paused schedules nothing after it; now() loads and keeps one rhythm', async () => {
    const { loads, run } = counting(5_000);
    const p = poller(run, 10_000, seen);
    p.update({ visible: false });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(loads.count).toBe(1);
    p.update({ visible: true });
    expect(loads.count).toBe(2);
    p.now();
    expect(loads.count).toBe(3);
    // Only the latest round schedules: one load 10 s after it ends.
    await vi.advanceTimersByTimeAsync(15_000);
    expect(loads.count).toBe(4);
    p.stop();
  });
});

import { describe, expect, it } from 'vitest';
import { dropIndex, scrollStep } from './drop';

// Three stops 40 px tall, one under another, from y = 100.
const rows = [0, 1, 2].map((i) => ({ top: 100 + i * 40, height: 40 }));

describe('drop position', () => {
  it.each([
    [50, 0], // above the list
    [119, 0], // upper half of the first stop
    [121, 1], // lower half of the first stop
    [175, 2],
    [199, 2],
    [201, 3], // lower half of the last stop
    [900, 3],
  ])('y = %i lands at %i', (y, index) => {
    expect(dropIndex(y, rows)).toBe(index);
  });

  it('measures as if the placeholder were not there', () => {
    // A 48 px placeholder above the first stop pushed the stops down to 148, 188, 228.
    const pushed = rows.map((r) => ({ top: r.top + 48, height: r.height }));
    const gap = { top: 100, height: 48 };
    expect(dropIndex(130, pushed, gap)).toBe(1); // over the lower half of where the first stop belongs
    expect(dropIndex(110, pushed, gap)).toBe(0);
  });

  it('lands first in an empty list', () => {
    expect(dropIndex(10, [])).toBe(0);
  });
});

describe('edge scrolling', () => {
  it.each([
    [400, 0],
    [56, 0],
    [28, -9],
    [0, -18],
    [-30, -18], // beyond the window: no faster than at the edge
    [800 - 28, 9],
    [800, 18],
  ])('y = %i scrolls %i', (y, step) => {
    expect(scrollStep(y, 800)).toBe(step);
  });
});

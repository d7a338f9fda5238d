import { describe, expect, it } from 'vitest';
import { dayColor, dayLines, stopMarkers, stopOfMark, type PlotStop } from './plot';

const title = (kind: string, name: string) => `${kind} ${name}`;

// WCAG relative luminance, to check white numbers stay readable on every day colour.
function contrastWithWhite(hex: string): number {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255)
    .map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
  return 1.05 / (0.2126 * r + 0.7152 * g + 0.0722 * b + 0.05);
}

describe('day colours', () => {
  it('give the shortlist its own colour, cycle through the days, and keep white text readable', () => {
    const colours = Array.from({ length: 17 }, (_, d) => dayColor(d));
    expect(new Set(colours.slice(1, 9)).size).toBe(8);
    expect(colours.slice(1, 9)).not.toContain(colours[0]);
    expect(dayColor(9)).toBe(dayColor(1));
    for (const c of colours) expect(contrastWithWhite(c), c).toBeGreaterThanOrEqual(4.5);
  });
});

describe('stop marks', () => {
  const stops: PlotStop[] = [
    { id: 's1', day: 0, name: 'Pool', lat: 1, lng: 1 },
    { id: 'a', day: 1, name: 'A', lat: 10, lng: 20, arrival: { name: 'Car park', lat: 10.1, lng: 20.1 } },
    { id: 'nowhere', day: 1, name: 'No position', lat: 0, lng: 0 },
    { id: 'b', day: 1, name: 'B', lat: 11, lng: 21, departure: { name: 'Station', lat: 0, lng: 0 } },
    { id: 'c', day: 2, name: 'C', lat: 12, lng: 22 },
    { id: 'd', day: 1, name: 'D', lat: 13, lng: 23 },
  ];

  it('number each day from 1 over located stops, in day colours, access points as squares', () => {
    const marks = stopMarkers(stops, title);
    expect(marks.map((m) => [m.id, m.label, m.kind, m.color])).toEqual([
      ['s1', '1', 'stop', dayColor(0)],
      ['a', '1', 'stop', dayColor(1)],
      ['a~arrival', '↓', 'access', dayColor(1)],
      ['b', '2', 'stop', dayColor(1)],
      ['c', '1', 'stop', dayColor(2)],
      ['d', '3', 'stop', dayColor(1)],
    ]);
    expect(marks[2].title).toBe('arrival Car park');
    expect(marks[3].title).toBe('2. B');
    expect(marks.map((m) => stopOfMark(m.id))).toEqual(['s1', 'a', 'a', 'b', 'c', 'd']);
  });

  it('draw one line per travelled day through its located stops, never the shortlist', () => {
    expect(dayLines(stops)).toEqual([
      { id: 'day-1', coordinates: [[20, 10], [21, 11], [23, 13]], color: dayColor(1) },
    ]);
  });
});

// Where a dragged stop lands, and how fast the page scrolls near its edges:
// pure, so the pointer handling around it stays thin.

export interface Span {
  top: number;
  height: number;
}

// The position among the other stops of a list: before the first one whose
// middle is below the pointer, else at the end. Stops below the placeholder
// (`gap`, already showing an earlier position) count as if it were closed,
// or the placeholder would push the stops away from the pointer and stay.
export function dropIndex(y: number, items: readonly Span[], gap?: Span): number {
  const i = items.findIndex((r) => y < (gap && r.top >= gap.top ? r.top - gap.height : r.top) + r.height / 2);
  return i < 0 ? items.length : i;
}

// Pixels to scroll per frame: faster the deeper the pointer is in the edge band.
export function scrollStep(y: number, viewport: number, band = 56, fastest = 18): number {
  if (y < band) return -Math.ceil((fastest * (band - Math.max(y, 0))) / band);
  if (y > viewport - band) return Math.ceil((fastest * (Math.min(y, viewport) - (viewport - band))) / band);
  return 0;
}

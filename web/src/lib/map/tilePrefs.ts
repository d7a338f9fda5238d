// The tiles this member chose, read once per page: every map of a visit uses
// the same background, and a failed read falls back to the default.
import { getPreferences } from '../../features/preferences/api';
import { chooseTiles, type TileSource } from './tiles';

let pending: Promise<TileSource> | null = null;

export function currentTiles(): Promise<TileSource> {
  pending ??= getPreferences()
    .catch(() => null)
    .then((prefs) =>
      chooseTiles(prefs, { url: import.meta.env.VITE_MAP_TILE_URL, attribution: import.meta.env.VITE_MAP_ATTRIBUTION }, location.origin),
    );
  return pending;
}

// After the member changes the tiles, the next map reads them again.
export function forgetTiles(): void {
  pending = null;
}

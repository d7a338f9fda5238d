// Which raster tiles sit under a map: the member's own choice first, then the
// build's, then OpenStreetMap's. Only a template a map can use is taken.
export interface TileSource {
  url: string;
  attribution: string;
}

export const DEFAULT_TILES: TileSource = {
  url: 'https://tile.openstreetmap.org/{z}/{x}/{y}.png',
  attribution: '© OpenStreetMap contributors',
};

export const PAPER = '#fcf9f1';

// An http(s) template naming {z}, {x} and {y}; a path on this site is made
// absolute, as the map's workers cannot resolve it.
export function usableTemplate(value: unknown, origin: string): string | null {
  if (typeof value !== 'string') return null;
  const v = value.trim();
  if (!['{z}', '{x}', '{y}'].every((p) => v.includes(p))) return null;
  if (v.startsWith('/') && !v.startsWith('//')) return origin + v;
  return /^https?:\/\/[^/]/i.test(v) ? v : null;
}

export function chooseTiles(
  prefs: Record<string, unknown> | null,
  build: { url?: string; attribution?: string },
  origin: string,
): TileSource {
  const own = usableTemplate(prefs?.map_tile_url, origin);
  if (own) return { url: own, attribution: text(prefs?.map_attribution) };
  const built = usableTemplate(build.url, origin);
  if (built) return { url: built, attribution: text(build.attribution) };
  return DEFAULT_TILES;
}

const text = (v: unknown) => (typeof v === 'string' ? v.trim() : '');

// The map library shows attributions as markup; a member's text is shown as text.
export function escapeMarkup(s: string): string {
  return s.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

// A style with no glyphs and no sprites: paper under one raster layer. Marks
// and lines are added by the view itself.
export function mapStyle(tiles: TileSource) {
  return {
    version: 8 as const,
    sources: {
      tiles: {
        type: 'raster' as const,
        tiles: [tiles.url],
        tileSize: 256,
        maxzoom: 19,
        attribution: escapeMarkup(tiles.attribution),
      },
    },
    layers: [
      { id: 'paper', type: 'background' as const, paint: { 'background-color': PAPER } },
      { id: 'tiles', type: 'raster' as const, source: 'tiles' },
    ],
  };
}

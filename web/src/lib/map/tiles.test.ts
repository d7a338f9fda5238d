import { describe, expect, it } from 'vitest';
import { DEFAULT_TILES, chooseTiles, mapStyle } from './tiles';

const ORIGIN = 'https://home.example';
const OWN = 'https://tiles.example/{z}/{x}/{y}.png';
const BUILT = 'https://build.example/{z}/{x}/{y}@2x.png';

describe('tile source', () => {
  it.each([
    ['the preference first', { map_tile_url: OWN, map_attribution: ' © Mine ' }, { url: BUILT, attribution: 'B' }, { url: OWN, attribution: '© Mine' }],
    ['the build when no preference', {}, { url: BUILT, attribution: 'B' }, { url: BUILT, attribution: 'B' }],
    ['the build when the preference is blank', { map_tile_url: '  ' }, { url: BUILT }, { url: BUILT, attribution: '' }],
    ['OpenStreetMap without either', null, {}, DEFAULT_TILES],
    ['a path on this site made absolute', { map_tile_url: '/tiles/{z}/{x}/{y}.png' }, {}, { url: `${ORIGIN}/tiles/{z}/{x}/{y}.png`, attribution: '' }],
    ['not a template missing {y}', { map_tile_url: 'https://t.example/{z}/{x}.png' }, {}, DEFAULT_TILES],
    ['not a script link', { map_tile_url: 'javascript:alert(1)//{z}{x}{y}' }, {}, DEFAULT_TILES],
    ['not a protocol-relative link', { map_tile_url: '//t.example/{z}/{x}/{y}.png' }, {}, DEFAULT_TILES],
    ['not a number', { map_tile_url: 42 }, { url: 'ftp://x/{z}/{x}/{y}' }, DEFAULT_TILES],
  ])('takes %s', (_name, prefs, build, want) => {
    expect(chooseTiles(prefs as Record<string, unknown> | null, build, ORIGIN)).toEqual(want);
  });

  it('draws paper under 256 px raster tiles up to zoom 19, attribution as text', () => {
    const style = mapStyle({ url: OWN, attribution: '<b>me</b> & co' });
    expect(style.layers.map((l) => l.type)).toEqual(['background', 'raster']);
    expect(style.layers[0].paint).toEqual({ 'background-color': '#fcf9f1' });
    expect(style.sources.tiles).toMatchObject({ tiles: [OWN], tileSize: 256, maxzoom: 19 });
    expect(style.sources.tiles.attribution).toBe('&#60;b&#62;me&#60;/b&#62; &#38; co');
    expect(style).not.toHaveProperty('glyphs');
  });
});

import { describe, expect, it } from 'vitest';
import { draftFromHit, placeBody } from './new-place';
import type { PlaceHit } from './lookups';

const google: PlaceHit = {
  name: 'Kinkaku-ji', address: '1 Kinkakujicho, Kyoto', country: 'Japan', city: 'Kyoto', lat: 35.0394, lng: 135.7292,
  category: 'temple', type: '', google_maps_url: 'https://maps.google.com/?cid=1', rating: 4.6, rating_count: 1200,
  opening_hours: ['Mon: 9–17'], phone: '+81 75', website: 'https://shokoku-ji.jp', price_level: 'PRICE_LEVEL_MODERATE',
  source: 'google', google_place_id: 'ChIJ1',
};

describe('a new place from a lookup', () => {
  it('keeps a search hit whole: identity, address parts and details in metadata', () => {
    expect(placeBody(draftFromHit(google), { trip_id: 't1' })).toEqual({
      trip_id: 't1', name: 'Kinkaku-ji', lat: 35.0394, lng: 135.7292, category: 'temple',
      address: '1 Kinkakujicho, Kyoto', google_maps_url: 'https://maps.google.com/?cid=1', google_place_id: 'ChIJ1',
      country: 'Japan', city: 'Kyoto',
      metadata: { rating: 4.6, rating_count: 1200, opening_hours: ['Mon: 9–17'], phone: '+81 75',
        website: 'https://shokoku-ji.jp', price_level: 'PRICE_LEVEL_MODERATE' },
    });
  });

  it.each([
    ['a geocoder hit: its class is no category, nothing to keep in metadata',
      draftFromHit({ name: 'Tea house', lat: 1, lng: 2, category: 'amenity', type: 'cafe', source: 'nominatim', opening_hours: [] }),
      { group_id: 'g1', name: 'Tea house', lat: 1, lng: 2 }],
    ['a hit with a category the user picked', { ...draftFromHit({ name: 'Inn', lat: 1, lng: 2 }), category: 'hotel' as const },
      { group_id: 'g1', name: 'Inn', lat: 1, lng: 2, category: 'hotel' }],
    ['a shared link, kept as its map link', { name: ' Cafe ', lat: 3, lng: 4, category: '' as const, mapsUrl: 'https://maps.app.goo.gl/x' },
      { group_id: 'g1', name: 'Cafe', lat: 3, lng: 4, google_maps_url: 'https://maps.app.goo.gl/x' }],
  ])('%s', (_, draft, want) => {
    expect(placeBody(draft, { group_id: 'g1' })).toEqual(want);
  });
});

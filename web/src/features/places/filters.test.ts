import { describe, expect, it } from 'vitest';
import { boundsQuery, citiesOf, countries, matches, narrowed, noFilters, placeQuery, toggled, type PlaceFilters } from './filters';
import type { Place } from './types';

const f = (patch: Partial<PlaceFilters>): PlaceFilters => ({ ...noFilters(), ...patch });

describe('place filters as a query', () => {
  it.each([
    ['nothing chosen', f({}), 1, { page: 1, limit: 50 }],
    ['a trimmed search', f({ q: '  ramen ' }), 1, { q: 'ramen', page: 1, limit: 50 }],
    ['blank search is no search', f({ q: '   ' }), 2, { page: 2, limit: 50 }],
    ['categories joined', f({ categories: ['cafe', 'bar'] }), 1, { category: 'cafe,bar', page: 1, limit: 50 }],
    ['a city only with its country', f({ city: 'Kyoto' }), 1, { page: 1, limit: 50 }],
    ['country and city', f({ country: 'Japan', city: 'Kyoto' }), 1, { country: 'Japan', city: 'Kyoto', page: 1, limit: 50 }],
    ['group', f({ groupId: 'g1' }), 3, { group_id: 'g1', page: 3, limit: 50 }],
  ])('%s', (_, filters, page, expected) => {
    expect(placeQuery(filters, page)).toEqual(expected);
  });

  it('counts as narrowed by what is searched for, not by the group', () => {
    expect(narrowed(f({ groupId: 'g1' }))).toBe(false);
    expect(narrowed(f({ q: ' ' }))).toBe(false);
    expect(narrowed(f({ q: 'x' }))).toBe(true);
    expect(narrowed(f({ categories: ['park'] }))).toBe(true);
    expect(narrowed(f({ country: 'Japan' }))).toBe(true);
  });

  it('turns the map view into the server box, south-west first', () => {
    expect(boundsQuery({ south: 34.9, west: 135.7, north: 35.1, east: 135.8 }, '')).toEqual({
      sw_lat: 34.9, sw_lng: 135.7, ne_lat: 35.1, ne_lng: 135.8,
    });
    expect(boundsQuery({ south: 0, west: 0, north: 1, east: 1 }, 'g2').group_id).toBe('g2');
  });

  it('offers each country once and the cities of the chosen one', () => {
    const areas = [
      { country: 'Japan', city: 'Kyoto', count: 4 },
      { country: 'Japan', city: 'Osaka', count: 2 },
      { country: 'Japan', city: '', count: 1 },
      { country: 'Portugal', city: 'Lisbon', count: 3 },
    ];
    expect(countries(areas)).toEqual(['Japan', 'Portugal']);
    expect(citiesOf(areas, 'Japan')).toEqual(['Kyoto', 'Osaka']);
    expect(citiesOf(areas, 'Spain')).toEqual([]);
  });

  it('toggles a chip without disturbing the others', () => {
    expect(toggled(['cafe', 'bar'], 'bar')).toEqual(['cafe']);
    expect(toggled(['cafe'], 'park')).toEqual(['cafe', 'park']);
  });
});

describe('places found by the map', () => {
  const ramen: Place = { id: 'p', name: 'Ramen Ichi', lat: 35, lng: 135.7, category: 'restaurant', country: 'Japan', city: 'Kyoto', notes: 'Tonkotsu', group_id: 'g1' };

  it.each([
    ['no filter', f({}), true],
    ['its group', f({ groupId: 'g1' }), true],
    ['another group', f({ groupId: 'g2' }), false],
    ['its category among others', f({ categories: ['cafe', 'restaurant'] }), true],
    ['another category', f({ categories: ['cafe'] }), false],
    ['its country and city', f({ country: 'Japan', city: 'Kyoto' }), true],
    ['another city of its country', f({ country: 'Japan', city: 'Osaka' }), false],
    ['another country', f({ country: 'Portugal' }), false],
    ['text in its notes, in other case', f({ q: ' TONKOTSU ' }), true],
    ['text found nowhere', f({ q: 'sushi' }), false],
    ['percent signs taken literally', f({ q: '50%' }), false],
  ])('with %s: %s', (_, filters, expected) => {
    expect(matches(ramen, filters)).toBe(expected);
  });
});

import { describe, expect, it } from 'vitest';
import { ApiError } from '../../lib/api';
import { addressLine, checkEdits, formOf, mapsLink, ratingSummary, referencesOf } from './details';
import type { Place, Reaction } from './types';

const place: Place = { id: 'p1', name: 'Kinkaku-ji', lat: 35.0394, lng: 135.7292, category: 'temple', city: 'Kyoto', group_id: 'g1' };

describe('the map link', () => {
  it.each([
    ['the stored web address', { google_maps_url: 'https://maps.app.goo.gl/abc' }, 'https://maps.app.goo.gl/abc'],
    ['a search by name and position without one', {}, 'https://www.google.com/maps/search/?api=1&query=Kinkaku-ji%2035.0394%2C135.7292'],
    ['never a script address', { google_maps_url: 'javascript:alert(1)' }, 'https://www.google.com/maps/search/?api=1&query=Kinkaku-ji%2035.0394%2C135.7292'],
    ['the name alone for a place without a position', { lat: 0, lng: 0 }, 'https://www.google.com/maps/search/?api=1&query=Kinkaku-ji'],
  ])('uses %s', (_, patch, expected) => {
    expect(mapsLink({ ...place, ...patch })).toBe(expected);
  });
});

describe('the address line', () => {
  it.each([
    ['adds the city and country it lacks', { address: '1 Kinkakujicho', city: 'Kyoto', country: 'Japan' }, '1 Kinkakujicho, Kyoto, Japan'],
    ['does not repeat what the address names', { address: '1 Kinkakujicho, Kita Ward, Kyoto, Japan', city: 'Kyoto', country: 'japan' }, '1 Kinkakujicho, Kita Ward, Kyoto, Japan'],
    ['is the city and country without an address', { city: 'Kyoto', country: 'Japan' }, 'Kyoto, Japan'],
    ['is empty with nothing known', {}, ''],
  ])('%s', (_, p, expected) => {
    expect(addressLine(p)).toBe(expected);
  });
});

describe('ratings', () => {
  const r = (user: string, rating: number | null, type = 'rated'): Reaction => ({ id: user + type, user_id: user, place_id: 'p1', type, rating });

  it('averages the ratings, names the raters from the roster and finds mine', () => {
    const roster = new Map([['u1', 'Mei'], ['u2', 'Ken']]);
    const s = ratingSummary([r('u1', 4), r('u2', 5), r('u3', 3), r('u2', null, 'liked')], 'u2', roster);
    expect(s.average).toBe(4);
    expect(s.mine).toBe(5);
    expect(s.raters.map((x) => [x.name, x.rating])).toEqual([['Mei', 4], ['Ken', 5], [null, 3]]);
  });

  it('has no average and no rating of mine when nobody rated', () => {
    expect(ratingSummary([r('u1', null, 'liked')], 'u1', new Map())).toEqual({ average: null, mine: null, raters: [] });
  });
});

describe('a refused delete', () => {
  it('reads the counts of the references body', () => {
    const err = new ApiError(409, 'HAS_REFERENCES', 'place is used as a trip stop', {
      error: 'place is used as a trip stop', code: 'HAS_REFERENCES', trip_count: 3, access_point_count: 1, photo_count: 2,
    });
    expect(referencesOf(err)).toMatchObject({ trip_count: 3, access_point_count: 1, photo_count: 2 });
  });

  it.each([
    ['another conflict', new ApiError(409, 'HTTP_409', 'conflict')],
    ['a missing place', new ApiError(404, 'HTTP_404', 'place not found')],
    ['no answer at all', new Error('offline')],
  ])('is not read into %s', (_, err) => {
    expect(referencesOf(err)).toBeNull();
  });
});

describe('edits of a place', () => {
  const form = (patch: Partial<ReturnType<typeof formOf>>) => ({ ...formOf(place), ...patch });

  it('sends only what changed, positions as numbers, the name trimmed', () => {
    expect(checkEdits(form({}), place)).toEqual({ changes: {}, errors: {} });
    expect(checkEdits(form({ name: ' Golden Pavilion ', lat: '35.04', notes: 'early' }), place)).toEqual({
      changes: { name: 'Golden Pavilion', lat: 35.04, notes: 'early' },
      errors: {},
    });
    // Clearing a field is a change too.
    expect(checkEdits(form({ city: '' }), place).changes).toEqual({ city: '' });
  });

  it.each([
    ['an empty name', { name: '  ' }, 'name', 'places.nameRequired'],
    ['a name beyond 300 characters', { name: 'x'.repeat(301) }, 'name', 'places.tooLong'],
    ['notes beyond 20000 characters', { notes: 'x'.repeat(20001) }, 'notes', 'places.tooLong'],
    ['a category outside the set', { category: 'zoo' }, 'category', 'places.badCategory'],
    ['a link that is no web address', { google_maps_url: 'javascript:alert(1)' }, 'google_maps_url', 'places.badLink'],
    ['a latitude beyond 90', { lat: '90.5' }, 'lat', 'places.badPosition'],
    ['a longitude that is no number', { lng: 'east' }, 'lng', 'places.badPosition'],
    ['an empty longitude', { lng: '' }, 'lng', 'places.badPosition'],
  ] as const)('refuses %s', (_, patch, field, key) => {
    const check = checkEdits(form(patch), place);
    expect(check.errors[field]?.key).toBe(key);
  });

  it('counts characters, not UTF-16 units, against the bounds', () => {
    expect(checkEdits(form({ name: '🏯'.repeat(300) }), place).errors.name).toBeUndefined();
  });
});

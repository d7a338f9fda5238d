import { describe, expect, it } from 'vitest';
import { readPasted } from './pasted';

describe('reading what was pasted', () => {
  it.each([
    ['a full map link', 'https://www.google.com/maps/place/Kinkaku-ji/@35.0394,135.7292,17z', {
      kind: 'link', url: 'https://www.google.com/maps/place/Kinkaku-ji/@35.0394,135.7292,17z', label: '' }],
    ['a short link inside shared text', 'Kinkaku-ji\n1 Kinkakujicho, Kyoto https://maps.app.goo.gl/AbC123?g_st=ic.', {
      kind: 'link', url: 'https://maps.app.goo.gl/AbC123?g_st=ic', label: 'Kinkaku-ji 1 Kinkakujicho, Kyoto' }],
    ['a link in Chinese punctuation', '金閣寺（https://maps.app.goo.gl/xyz）。', {
      kind: 'link', url: 'https://maps.app.goo.gl/xyz', label: '金閣寺' }],
    ['a short link without its scheme', 'Tea house maps.app.goo.gl/xyz9.', {
      kind: 'link', url: 'https://maps.app.goo.gl/xyz9', label: 'Tea house' }],
    ['any other web page', '  http://example.com/tea-house  ', { kind: 'link', url: 'http://example.com/tea-house', label: '' }],
    ['typed coordinates', '35.0, 135.7', { kind: 'position', lat: 35, lng: 135.7 }],
    ['coordinates without a space or with a full-width comma', '-33.86,151.21', { kind: 'position', lat: -33.86, lng: 151.21 }],
    ['coordinates in brackets, with degrees', '(25.03° ，121.56°)', { kind: 'position', lat: 25.03, lng: 121.56 }],
  ])('%s', (_, text, want) => {
    expect(readPasted(text)).toEqual(want);
  });

  it.each([
    ['nothing', '   '],
    ['plain words', 'the tea house near the river'],
    ['a latitude beyond the pole', '95.0, 10.0'],
    ['a longitude beyond the date line', '10.0, 181.5'],
    ['another scheme', 'ftp://example.com/map'],
    ['three numbers', '1.0, 2.0, 3.0'],
  ])('finds nothing in %s', (_, text) => {
    expect(readPasted(text)).toBeNull();
  });
});

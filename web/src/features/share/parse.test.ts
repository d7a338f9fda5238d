import { describe, expect, it } from 'vitest';
import { splitShare, type InboxDraft, type Shared } from './parse';

describe('what a share becomes', () => {
  const cases: [string, Shared, InboxDraft][] = [
    ['the url field wins over links in the text',
      { title: 'Kiyomizu', text: 'see https://example.com/other', url: 'https://maps.app.goo.gl/abc' },
      { url: 'https://maps.app.goo.gl/abc', note: 'Kiyomizu\nsee https://example.com/other' }],
    ['a link inside the text, repeated in the title, is taken once',
      { title: 'https://maps.app.goo.gl/xyz', text: 'Ramen place https://maps.app.goo.gl/xyz' },
      { url: 'https://maps.app.goo.gl/xyz', note: 'Ramen place' }],
    ['punctuation right after a link is not part of it',
      { text: '看看這間店：https://example.com/a?b=1。好吃！' },
      { url: 'https://example.com/a?b=1', note: '看看這間店： 。好吃！' }],
    ['a link in brackets', { text: 'Temple (https://example.com/t) open late' },
      { url: 'https://example.com/t', note: 'Temple ( ) open late' }],
    ['the first of several links', { text: 'http://a.example/1 and https://b.example/2' },
      { url: 'http://a.example/1', note: 'and https://b.example/2' }],
    ['the title when the text has none', { title: 'Shop https://example.com/s', text: 'worth a visit' },
      { url: 'https://example.com/s', note: 'Shop\nworth a visit' }],
    ['only a note', { title: '', text: '  Buy a rail pass  ' }, { url: '', note: 'Buy a rail pass' }],
    ['a non-web url stays in the note', { text: 'call', url: 'tel:+81 75 123' }, { url: '', note: 'call\ntel:+81 75 123' }],
    ['nothing at all', {}, { url: '', note: '' }],
    ['the same words as title and text once', { title: 'Nishiki', text: 'Nishiki', url: 'https://example.com/n' },
      { url: 'https://example.com/n', note: 'Nishiki' }],
  ];
  it.each(cases)('%s', (_, shared, expected) => {
    expect(splitShare(shared)).toEqual(expected);
  });
});

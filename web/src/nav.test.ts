import { describe, expect, it } from 'vitest';
import { activeHref } from './nav';

describe('the current navigation entry', () => {
  it.each([
    ['/trips', '/trips'],
    ['/trips/abc/plan', '/trips'],
    ['/places/p1', '/places'],
    ['/inbox', '/inbox'],
    ['/more', '/more'],
    ['/events', '/more'],
    ['/account', '/more'],
    ['/tripsy', undefined],
    ['/share', undefined],
  ])('%s → %s', (path, href) => {
    expect(activeHref(path)).toBe(href);
  });
});

import { describe, expect, it } from 'vitest';
import { encodeOffer, isExpired, parseOffer, pendingPairFor, clearPendingPair, offerLink, type Offer } from './offer';

const offer: Offer = { v: 2, name: '家', base_url: 'http://127.0.0.1:9088', code: 'abc123', expires_at: '2030-01-01T00:00:00Z' };
const b64 = (o: unknown) => Buffer.from(JSON.stringify(o)).toString('base64url');

// A Storage over a Map, standing in for the browser's local storage.
class MemoryStorage implements Storage {
  private m = new Map<string, string>();
  get length() { return this.m.size; }
  clear() { this.m.clear(); }
  getItem(k: string) { return this.m.get(k) ?? null; }
  key(i: number) { return [...this.m.keys()][i] ?? null; }
  removeItem(k: string) { this.m.delete(k); }
  setItem(k: string, v: string) { this.m.set(k, v); }
}

describe('offer links', () => {
  it.each([
    ['a full link', `http://127.0.0.1:9088/pair#offer2=${encodeOffer(offer)}`, offer],
    ['a fragment after another value', `#x=1&offer2=${encodeOffer(offer)}`, offer],
    ['a bare value', encodeOffer(offer), offer],
    ['an unknown extra field', b64({ ...offer, extra: 1 }), offer],
    ['bad base 64', '#offer2=@@@@', null],
    ['not JSON', `#offer2=${Buffer.from('hello').toString('base64url')}`, null],
    ['version 1', b64({ ...offer, v: 1 }), null],
    ['no code', b64({ ...offer, code: '' }), null],
    ['no base_url', b64({ ...offer, base_url: undefined }), null],
    ['no expiry', b64({ ...offer, expires_at: '' }), null],
    ['no offer at all', 'http://127.0.0.1:9088/pair', null],
  ])('%s', (_name, input, expected) => {
    expect(parseOffer(input)).toEqual(expected);
  });

  it('round-trips through the link form, non-ASCII names included', () => {
    expect(parseOffer(offerLink(offer))).toEqual(offer);
    expect(offerLink(offer)).not.toMatch(/[=+/]$/);
  });

  it('knows when an offer has expired', () => {
    const now = new Date('2029-12-31T23:59:59Z');
    expect(isExpired(offer, now)).toBe(false);
    expect(isExpired({ ...offer, expires_at: '2029-12-31T23:59:59Z' }, now)).toBe(true);
    expect(isExpired({ ...offer, expires_at: 'soon' }, now)).toBe(true);
  });

  it('keeps one idempotency key per code across reloads', () => {
    const storage = new MemoryStorage();
    const first = pendingPairFor('abc', 'Phone', storage);
    expect(first.key).toMatch(/^[0-9a-f]{64}$/);
    const again = pendingPairFor('abc', 'Renamed', storage);
    expect(again.key).toBe(first.key);
    expect(again.device_name).toBe('Renamed');
    const other = pendingPairFor('xyz', 'Phone', storage);
    expect(other.key).not.toBe(first.key);
    clearPendingPair(storage);
    expect(pendingPairFor('xyz', 'Phone', storage).key).not.toBe(other.key);
  });
});

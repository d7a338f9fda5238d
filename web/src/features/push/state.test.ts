import { describe, expect, it } from 'vitest';
import { DISMISS_MS, REPOST_MS, isApple, keyBytes, pushState, repostDue, type PushFacts } from './state';

const NOW = 1_800_000_000_000;
const base: PushFacts = {
  secure: true, pushManager: true, apple: false, installed: false, publicKey: 'BKey', permission: 'default',
  subscribed: false, dismissedUntil: 0, now: NOW,
};

describe('the push offer', () => {
  it.each<[string, Partial<PushFacts>, string]>([
    ['ready to turn on', {}, 'default'],
    ['key not known yet', { publicKey: null }, 'default'],
    ['granted, not subscribed yet', { permission: 'granted' }, 'default'],
    ['on', { permission: 'granted', subscribed: true }, 'subscribed'],
    // A subscription left behind after the person revoked permission is not "on".
    ['subscribed, then blocked', { permission: 'denied', subscribed: true }, 'denied'],
    ['blocked', { permission: 'denied' }, 'denied'],
    ['plain http', { secure: false }, 'unsupported'],
    ['no PushManager', { pushManager: false }, 'unsupported'],
    ['server without keys', { publicKey: '' }, 'unavailable'],
    ['iPhone in Safari', { apple: true, pushManager: false }, 'needs-home-screen'],
    ['iPhone, installed', { apple: true, installed: true }, 'default'],
    ['iPhone, installed, old iOS', { apple: true, installed: true, pushManager: false }, 'unsupported'],
    ['put off', { dismissedUntil: NOW + 1 }, 'dismissed'],
    ['put off, in Safari', { apple: true, dismissedUntil: NOW + 1 }, 'dismissed'],
    ['put off, and the time has come', { dismissedUntil: NOW }, 'default'],
    // Putting the offer off never hides what is already true.
    ['put off, but on', { dismissedUntil: NOW + 1, permission: 'granted', subscribed: true }, 'subscribed'],
    ['put off, but blocked', { dismissedUntil: NOW + 1, permission: 'denied' }, 'denied'],
  ])('%s', (_, facts, state) => {
    expect(pushState({ ...base, ...facts })).toBe(state);
  });

  it('comes back 30 days after being put off', () => {
    expect(pushState({ ...base, dismissedUntil: NOW + DISMISS_MS, now: NOW + DISMISS_MS - 1 })).toBe('dismissed');
    expect(pushState({ ...base, dismissedUntil: NOW + DISMISS_MS, now: NOW + DISMISS_MS })).toBe('default');
  });

  it.each<[string, Parameters<typeof repostDue>, boolean]>([
    ['never posted', [true, 0, NOW], true],
    ['posted an hour ago', [true, NOW - 3_600_000, NOW], false],
    ['posted a day ago', [true, NOW - REPOST_MS, NOW], true],
    ['clock set back', [true, NOW + 60_000, NOW], true],
    ['not on', [false, 0, NOW], false],
  ])('posts the subscription again: %s', (_, args, due) => {
    expect(repostDue(...args)).toBe(due);
  });

  it.each([
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X)', 'iPhone', 5, true],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 'MacIntel', 5, true],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 'MacIntel', 0, false],
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8)', 'Linux armv8l', 5, false],
  ])('knows an Apple phone or tablet: %s', (ua, platform, touch, apple) => {
    expect(isApple(ua, platform, touch)).toBe(apple);
  });

  it('turns the server key into the bytes the browser takes', () => {
    const bytes = Uint8Array.from({ length: 65 }, (_, i) => (i * 37 + 251) & 0xff);
    const text = btoa(String.fromCharCode(...bytes)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
    expect(text).toHaveLength(87);
    expect(keyBytes(text)).toEqual(bytes);
  });
});

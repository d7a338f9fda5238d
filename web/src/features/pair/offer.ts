// Pairing offers as they travel in links: "<base_url>/pair#offer2=<base64url JSON>".
export interface Offer {
  v: 2;
  name: string;
  base_url: string;
  code: string;
  expires_at: string;
}

// The offer2 value from a link, a fragment or the bare value.
export function offerValue(input: string): string | null {
  const text = input.trim();
  const hash = text.indexOf('#');
  const candidates = (hash >= 0 ? text.slice(hash + 1) : text).split('&');
  for (const piece of candidates) {
    if (piece.startsWith('offer2=')) return piece.slice('offer2='.length);
  }
  // A bare value: base 64 URL-safe characters only.
  if (hash < 0 && /^[A-Za-z0-9_-]+$/.test(text) && text.length > 16) return text;
  return null;
}

function decodeBase64URL(value: string): string | null {
  if (!/^[A-Za-z0-9_-]*$/.test(value) || value.length % 4 === 1) return null;
  const b64 = value.replace(/-/g, '+').replace(/_/g, '/') + '==='.slice((value.length + 3) % 4);
  try {
    const bin = atob(b64);
    const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

export function parseOffer(input: string): Offer | null {
  const value = offerValue(input);
  if (!value) return null;
  const json = decodeBase64URL(value);
  if (json === null) return null;
  let o: unknown;
  try {
    o = JSON.parse(json);
  } catch {
    return null;
  }
  if (!o || typeof o !== 'object') return null;
  const r = o as Record<string, unknown>;
  const nonEmpty = (k: string) => typeof r[k] === 'string' && (r[k] as string) !== '';
  if (r.v !== 2 || !nonEmpty('base_url') || !nonEmpty('code') || !nonEmpty('expires_at')) return null;
  return {
    v: 2,
    name: typeof r.name === 'string' ? r.name : '',
    base_url: r.base_url as string,
    code: r.code as string,
    expires_at: r.expires_at as string,
  };
}

export function encodeOffer(offer: Offer): string {
  const bytes = new TextEncoder().encode(JSON.stringify(offer));
  let bin = '';
  for (const b of bytes) bin += String.fromCharCode(b);
  return btoa(bin).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export function isExpired(offer: Offer, now: Date = new Date()): boolean {
  const t = Date.parse(offer.expires_at);
  return Number.isNaN(t) || t <= now.getTime();
}

// 32 random bytes as 64 lower-case hex characters.
export function newIdempotencyKey(): string {
  const bytes = new Uint8Array(32);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

export interface PendingPair {
  code: string;
  key: string;
  device_name: string;
}

const PENDING = 'wk.pendingPair';

// The key for this code: the saved one when a reload resumes the same code,
// so a replayed request returns the same token.
export function pendingPairFor(code: string, deviceName: string, storage: Storage = localStorage): PendingPair {
  try {
    const saved = JSON.parse(storage.getItem(PENDING) ?? 'null') as PendingPair | null;
    if (saved && saved.code === code && /^[0-9a-f]{64}$/.test(saved.key)) {
      const pending = { ...saved, device_name: deviceName };
      storage.setItem(PENDING, JSON.stringify(pending));
      return pending;
    }
  } catch {
    /* a damaged entry is replaced */
  }
  const pending = { code, key: newIdempotencyKey(), device_name: deviceName };
  storage.setItem(PENDING, JSON.stringify(pending));
  return pending;
}

export function clearPendingPair(storage: Storage = localStorage): void {
  storage.removeItem(PENDING);
}

// The link form of an offer, as the server prints it.
export function offerLink(offer: Offer): string {
  return `${offer.base_url.replace(/\/+$/, '')}/pair#offer2=${encodeOffer(offer)}`;
}

// Whether this device can get reminders, and what to offer next. Pure: the
// browser's facts go in, one state comes out, so every case is testable.
export type PushState =
  | 'unsupported' // no push here: an old browser, or plain http
  | 'needs-home-screen' // an iPhone or iPad outside the installed app
  | 'unavailable' // the server has no keys to send with
  | 'denied' // the person blocked notifications for this site
  | 'default' // can be turned on
  | 'subscribed' // on for this device
  | 'dismissed'; // the offer was put off, until a date

export interface PushFacts {
  secure: boolean;
  pushManager: boolean;
  apple: boolean; // iPhone or iPad
  installed: boolean; // running as the home-screen app
  publicKey: string | null; // null while unknown
  permission: NotificationPermission;
  subscribed: boolean;
  dismissedUntil: number; // 0 when never put off
  now: number;
}

export const DISMISS_MS = 30 * 86_400_000;
export const REPOST_MS = 86_400_000;

export function pushState(f: PushFacts): PushState {
  const offerable = (s: PushState): PushState => (f.dismissedUntil > f.now ? 'dismissed' : s);
  if (f.apple && !f.installed) return offerable('needs-home-screen');
  if (!f.secure || !f.pushManager) return 'unsupported';
  if (f.publicKey === '') return 'unavailable';
  if (f.permission === 'denied') return 'denied';
  if (f.permission === 'granted' && f.subscribed) return 'subscribed';
  return offerable('default');
}

// A subscription is posted again once a day while permitted, so a server
// that lost it (a restore, another device taking the endpoint) gets it back.
export function repostDue(subscribed: boolean, postedAt: number, now: number): boolean {
  return subscribed && (postedAt <= 0 || now - postedAt >= REPOST_MS || now < postedAt);
}

export function isApple(userAgent: string, platform: string, touchPoints: number): boolean {
  // iPads ask for desktop pages and say "MacIntel", but have a touch screen.
  return /iPhone|iPad|iPod/.test(userAgent) || (platform === 'MacIntel' && touchPoints > 1);
}

// An applicationServerKey from the server's unpadded URL-safe base 64.
export function keyBytes(base64url: string): Uint8Array<ArrayBuffer> {
  const b64 = base64url.replace(/-/g, '+').replace(/_/g, '/');
  const raw = atob(b64 + '='.repeat((4 - (b64.length % 4)) % 4));
  return Uint8Array.from(raw, (c) => c.charCodeAt(0));
}

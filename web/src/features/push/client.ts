// This browser's side of push: reads the facts the offer depends on, and
// turns reminders on and off. Every step that can fail throws; the screens
// show the message.
import { DISMISS_MS, isApple, keyBytes, repostDue, type PushFacts } from './state';
import { deleteSubscription, getVapidKey, postSubscription } from './api';

const DISMISSED = 'wk.push.dismissedUntil';
const POSTED = 'wk.push.postedAt';

function supported(): boolean {
  return globalThis.isSecureContext === true && 'serviceWorker' in navigator && 'PushManager' in window && 'Notification' in window;
}

// The worker's registration. Only subscribing waits for a worker still
// installing (a first visit), and not for ever; a browser without one has
// no subscription to read or forget.
async function registration(wait = false): Promise<ServiceWorkerRegistration | undefined> {
  if (!supported()) return undefined;
  const now = await navigator.serviceWorker.getRegistration();
  if (now || !wait) return now;
  const late = new Promise<undefined>((r) => setTimeout(() => r(undefined), 10_000));
  return Promise.race([navigator.serviceWorker.ready, late]);
}

async function subscription(): Promise<PushSubscription | null> {
  const reg = await registration();
  return (await reg?.pushManager.getSubscription()) ?? null;
}

function stored(key: string): number {
  return Number(localStorage.getItem(key)) || 0;
}

function body(sub: PushSubscription) {
  const keys = sub.toJSON().keys ?? {};
  return { endpoint: sub.endpoint, keys: { p256dh: keys.p256dh ?? '', auth: keys.auth ?? '' } };
}

async function post(sub: PushSubscription): Promise<void> {
  await postSubscription(body(sub));
  localStorage.setItem(POSTED, String(Date.now()));
}

export async function readFacts(signal?: AbortSignal): Promise<PushFacts> {
  const ok = supported();
  const installed = matchMedia('(display-mode: standalone)').matches || (navigator as { standalone?: boolean }).standalone === true;
  return {
    secure: isSecureContext,
    pushManager: ok,
    apple: isApple(navigator.userAgent, navigator.platform, navigator.maxTouchPoints),
    installed,
    publicKey: ok ? (await getVapidKey(signal)).public_key : null,
    permission: ok ? Notification.permission : 'default',
    subscribed: ok && (await subscription()) !== null,
    dismissedUntil: stored(DISMISSED),
    now: Date.now(),
  };
}

// Asks the person, subscribes this browser and tells the server.
export async function turnOn(publicKey: string): Promise<void> {
  if ((await Notification.requestPermission()) !== 'granted') return;
  const reg = await registration(true);
  if (!reg) throw new Error('service worker not running');
  const sub =
    (await reg.pushManager.getSubscription()) ??
    (await reg.pushManager.subscribe({ userVisibleOnly: true, applicationServerKey: keyBytes(publicKey) }));
  await post(sub);
  localStorage.removeItem(DISMISSED);
}

// The server forgets the endpoint first: a browser unsubscribed while the
// server still sends would leave a row that only errors clean up.
export async function turnOff(): Promise<void> {
  const sub = await subscription();
  if (sub) {
    await deleteSubscription(sub.endpoint);
    await sub.unsubscribe();
  }
  localStorage.removeItem(POSTED);
}

export function dismiss(): void {
  localStorage.setItem(DISMISSED, String(Date.now() + DISMISS_MS));
}

// Once a day while permitted: the server gets this subscription again.
export async function keepFresh(): Promise<void> {
  if (!supported() || Notification.permission !== 'granted') return;
  const sub = await subscription();
  if (sub && repostDue(true, stored(POSTED), Date.now())) await post(sub);
}

// On sign-out: the server is told when it still takes this device's token,
// then the browser forgets the subscription either way.
export async function forgetPush(tellServer: boolean): Promise<void> {
  const sub = await subscription().catch(() => null);
  if (!sub) return;
  if (tellServer) await deleteSubscription(sub.endpoint).catch(() => {});
  await sub.unsubscribe().catch(() => false);
  localStorage.removeItem(POSTED);
}

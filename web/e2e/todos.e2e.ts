// Trip to-dos with a reminder, and push from the card to a delivered
// notification, in Chromium against the real server. Headless Chromium has
// no push service: the page's PushManager hands out a subscription at the
// fake push service of tests/peers (on 127.0.0.1, with its real P-256 and
// auth keys), so the server's own encryption, VAPID signing and delivery
// run, and the fake service decrypts what arrived.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { TestServer, launchBrowser, newContext, policyViolations, screenshot } from './server';
import { accessibilityViolations } from './axe';

const ZONE = 'Asia/Taipei'; // +08:00 all year
const HOUR = 3_600_000;
const files = mkdtempSync(join(tmpdir(), 'wk-e2e-push-'));
const received = join(files, 'received.jsonl');
const cert = join(files, 'cert.pem');

let push: ChildProcess;
let pushKeys: { port: number; p256dh: string; auth: string };
let server: TestServer;
let browser: Browser;
let context: BrowserContext;
let page: Page;
let owner: Awaited<ReturnType<TestServer['pairDevice']>>;
let trip: { id: string; title: string };

const api = <T = any>(method: string, path: string, body?: unknown) => server.api<T>(owner.token, method, path, body);

function startPushService(): Promise<typeof pushKeys> {
  const key = join(files, 'key.pem');
  const made = spawnSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '1', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1']);
  if (made.status !== 0) throw new Error(`openssl: ${made.stderr}`);
  const script = new URL('../../tests/peers/fake_push_service.js', import.meta.url).pathname;
  push = spawn('node', [script, '--cert', cert, '--key', key, '--log', received], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    push.stdout!.once('data', (d) => resolve(JSON.parse(String(d))));
    push.once('error', reject);
  });
}

interface Delivery { path: string; vapid: { valid: boolean }; payload?: string }
// What the fake push service received, decrypted.
function deliveries(): { path: string; vapidValid: boolean; message: { title?: string; body?: string; url?: string } | null }[] {
  if (!existsSync(received)) return [];
  return readFileSync(received, 'utf8').split('\n').filter(Boolean).map((line) => {
    const r = JSON.parse(line) as Delivery;
    return { path: r.path, vapidValid: r.vapid.valid, message: r.payload ? JSON.parse(r.payload) : null };
  });
}

async function delivered(match: (m: { title?: string; body?: string; url?: string }) => boolean, timeoutMs: number) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const hit = deliveries().find((d) => d.message && match(d.message));
    if (hit || Date.now() > deadline) return hit;
    await new Promise((r) => setTimeout(r, 500));
  }
}

// A datetime-local value for `ms` as the page's zone reads it.
const wallInZone = (ms: number) => new Date(ms + 8 * HOUR).toISOString().slice(0, 16);

beforeAll(async () => {
  pushKeys = await startPushService();
  server = new TestServer({ WANDERKIN_FETCH_ALLOW_PRIVATE: '1', PUSH_CA_FILE: cert });
  await server.start();
  browser = await launchBrowser();
  owner = await server.pairDevice('owner');
  const group = await api('POST', '/api/groups', { name: 'Family' });
  trip = await api('POST', '/api/trips', {
    title: 'Kyoto', destination: 'Kyoto', start_date: '2026-05-01', end_date: '2026-05-03', status: 'planning', group_id: group.id,
  });
  const mei = await api('POST', `/api/trips/${trip.id}/members`, { email: 'mei@example.com', role: 'editor' });
  const meiId = mei.user_id ?? mei.id;
  await api('POST', `/api/trips/${trip.id}/todos`, { title: 'Book the ryokan', due_at: '2026-04-01T09:00:00+08:00', assignee_ids: [meiId] });

  const endpoint = `https://127.0.0.1:${pushKeys.port}/push/201/owner`;
  context = await newContext(browser, { ...owner, device_name: 'owner', paired_at: new Date().toISOString() });
  await context.grantPermissions(['notifications'], { origin: server.base });
  await context.addInitScript(
    ([endpoint, p256dh, auth]) => {
      if (!('PushManager' in window)) return;
      const KEPT = 'wk.e2e.subscribed';
      const bytes = (s: string) => Uint8Array.from(atob(s.replace(/-/g, '+').replace(/_/g, '/') + '==='.slice((s.length + 3) % 4)), (c) => c.charCodeAt(0));
      const made = () => ({
        endpoint, expirationTime: null, options: { userVisibleOnly: true },
        getKey: (name: string) => bytes(name === 'p256dh' ? p256dh : auth).buffer,
        toJSON: () => ({ endpoint, expirationTime: null, keys: { p256dh, auth } }),
        unsubscribe: async () => (sessionStorage.removeItem(KEPT), true),
      });
      PushManager.prototype.subscribe = async function (options?: PushSubscriptionOptionsInit) {
        const key = options?.applicationServerKey as Uint8Array | undefined;
        if (!options?.userVisibleOnly || !key || key.byteLength !== 65) throw new DOMException('bad options', 'NotAllowedError');
        sessionStorage.setItem(KEPT, btoa(String.fromCharCode(...key)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, ''));
        return made() as unknown as PushSubscription;
      };
      PushManager.prototype.getSubscription = async function () {
        return sessionStorage.getItem(KEPT) ? (made() as unknown as PushSubscription) : null;
      };
    },
    [endpoint, pushKeys.p256dh, pushKeys.auth] as const,
  );
  page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Emulation.setTimezoneOverride', { timezoneId: ZONE });
});

afterAll(async () => {
  await browser?.close();
  await server?.stop();
  push?.stdin?.end();
  push?.kill();
  rmSync(files, { recursive: true, force: true });
  expect(policyViolations).toEqual([]);
});

const row = (title: string) => page.locator('[data-todo]', { hasText: title });

describe('trip to-dos', () => {
  it('creates a to-do with a reminder in the viewer zone, and offers notifications after saving it', async () => {
    await page.goto(`${server.base}/trips/${trip.id}/todos`);
    await page.getByRole('heading', { name: 'To-dos', level: 2 }).waitFor();
    // Mei's to-do: a chip for her, and no offer, since no reminder is mine yet.
    await expect(row('Book the ryokan').getByText('mei@example.com', { exact: true }).isVisible()).resolves.toBe(true);
    expect(await page.getByRole('heading', { name: 'Get reminders on this device' }).count()).toBe(0);
    expect(await accessibilityViolations(page)).toEqual([]);
    await screenshot(page, 'todos-list-390');

    const remind = Date.now() + 24 * HOUR;
    await page.getByRole('button', { name: 'New to-do' }).first().click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await expect(dialog.getByText('Give the to-do a title').isVisible()).resolves.toBe(true);
    await dialog.getByLabel('What needs doing').fill('Buy rail passes');
    await dialog.getByLabel('Due').fill(wallInZone(remind + HOUR));
    await dialog.getByLabel('Remind at').fill(wallInZone(remind));
    await dialog.getByLabel('Repeat the reminder').selectOption({ label: 'Custom' });
    await dialog.getByLabel('Every how many minutes').fill('90');
    await expect(dialog.getByText("People who only belong to the group can't be assigned").isVisible()).resolves.toBe(true);
    expect(await accessibilityViolations(page)).toEqual([]);
    await screenshot(page, 'todos-form-390');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await row('Buy rail passes').waitFor();

    // Sent with the zone's offset: the server holds the instant typed.
    const { data } = await api<{ data: any[] }>('GET', `/api/trips/${trip.id}/todos`);
    const saved = data.find((t) => t.title === 'Buy rail passes');
    expect(Date.parse(saved.remind_at)).toBe(Date.parse(`${wallInZone(remind)}:00+08:00`));
    expect(Date.parse(saved.due_at) - Date.parse(saved.remind_at)).toBe(HOUR);
    expect(saved.remind_interval_minutes).toBe(90);
    expect(saved.assignees.map((a: any) => a.user_id)).toEqual([owner.user.id]);
    await expect(row('Buy rail passes').getByText('every 90 minutes').isVisible()).resolves.toBe(true);

    await page.getByRole('heading', { name: 'Get reminders on this device' }).waitFor();
    expect(await accessibilityViolations(page)).toEqual([]);
    await screenshot(page, 'todos-card-390');
    await page.setViewportSize({ width: 1440, height: 900 });
    await screenshot(page, 'todos-card-1440');
    await page.setViewportSize({ width: 390, height: 844 });

    const stored = async (title: string) => (await api('GET', `/api/trips/${trip.id}/todos`)).data.find((t: any) => t.title === title);
    // Editing shows the times as they were typed; clearing one sends "".
    await page.getByRole('button', { name: 'Edit “Buy rail passes”' }).click();
    await expect(dialog.getByLabel('Remind at').inputValue()).resolves.toBe(wallInZone(remind));
    await expect(dialog.getByLabel('Every how many minutes').inputValue()).resolves.toBe('90');
    await dialog.getByLabel('Due').fill('');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await expect.poll(async () => (await stored('Buy rail passes')).due_at ?? 'cleared').toBe('cleared');
    expect((await stored('Buy rail passes')).remind_at).toBe(saved.remind_at);

    // Ticking it off is mine to do.
    await row('Buy rail passes').getByRole('checkbox').check();
    await expect.poll(async () => (await stored('Buy rail passes')).assignees[0].done_at).toBeTruthy();

    // Deleting asks first.
    await page.getByRole('button', { name: 'Delete “Book the ryokan”' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
    await expect(row('Book the ryokan').waitFor({ state: 'detached' })).resolves.toBeUndefined();
    expect(await stored('Book the ryokan')).toBeUndefined();
  });

  it('turns push on from the card, sends a test, delivers a due reminder, and a click opens the to-dos', async () => {
    const card = page.locator('section', { has: page.getByRole('heading', { name: 'Get reminders on this device' }) });
    await card.getByRole('button', { name: 'Turn on' }).click();
    await card.getByText('Reminders are on for this device.').waitFor();
    // The browser was given the server's own key.
    const { public_key } = await api<{ public_key: string }>('GET', '/api/push/vapid-key');
    expect(await page.evaluate(() => sessionStorage.getItem('wk.e2e.subscribed'))).toBe(public_key);

    await card.getByRole('button', { name: 'Send a test' }).click();
    await card.getByText('Sent — it should arrive in a few seconds').waitFor();
    const test = await delivered((m) => m.body === 'Wanderkin test notification ✅', 15_000);
    expect(test).toMatchObject({ path: '/push/201/owner', vapidValid: true, message: { title: 'Wanderkin' } });

    // A reminder due now reaches this device at the server's next pass (every 60 s).
    await page.getByRole('button', { name: 'New to-do' }).first().click();
    const dialog = page.getByRole('dialog');
    await dialog.getByLabel('What needs doing').fill('Charge the camera');
    await dialog.getByLabel('Remind at').fill(wallInZone(Date.now()));
    await dialog.getByRole('button', { name: 'Save' }).click();
    await row('Charge the camera').waitFor();
    const reminder = await delivered((m) => m.title === '⏰ Charge the camera', 80_000);
    expect(reminder?.message).toEqual({ title: '⏰ Charge the camera', body: 'Kyoto', url: `/trips/${trip.id}/todos` });

    // The worker's message for a clicked notification opens the trip's to-dos.
    await page.getByRole('link', { name: 'Trips' }).first().click();
    await page.waitForURL(`${server.base}/trips`);
    const worker = context.serviceWorkers()[0] ?? (await context.waitForEvent('serviceworker'));
    await worker.evaluate(async (url) => {
      const windows = await (self as any).clients.matchAll({ type: 'window', includeUncontrolled: true });
      windows[0].postMessage({ type: 'navigate', url });
    }, reminder!.message!.url!);
    await page.waitForURL(`${server.base}/trips/${trip.id}/todos`);
    await row('Charge the camera').waitFor();
  }, 150_000);

  it('lets a viewer tick a to-do, with nothing to add, edit or delete', async () => {
    const share = await api<{ url2: string }>('POST', `/api/trips/${trip.id}/share`, { role: 'viewer', name: 'Jun', ttl_minutes: 60 });
    const offer = JSON.parse(Buffer.from(share.url2.split('#offer2=')[1], 'base64url').toString('utf8'));
    const res = await fetch(`${server.base}/api/pair`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ code: offer.code, device_name: 'jun' }),
    });
    const jun = await res.json();
    const viewer = await newContext(browser, { token: jun.device_token, user: jun.user, backend_name: '', device_name: 'jun', paired_at: new Date().toISOString() });
    const p = await viewer.newPage();
    await p.goto(`${server.base}/trips/${trip.id}/todos`);
    const camera = p.locator('[data-todo]', { hasText: 'Charge the camera' });
    await camera.waitFor();
    expect(await p.getByRole('button', { name: /New to-do|Edit|Delete/ }).count()).toBe(0);
    await camera.getByRole('checkbox').check();
    // Ticking a to-do that was someone else's puts the viewer on it, done.
    await expect.poll(async () => {
      const { data } = await server.api(jun.device_token, 'GET', `/api/trips/${trip.id}/todos`);
      return data.find((t: any) => t.title === 'Charge the camera').assignees.find((a: any) => a.user_id === jun.user.id)?.done_at ?? null;
    }).toBeTruthy();
    expect(await camera.getByRole('checkbox').isChecked()).toBe(true);
    // The owner, still on it and not done, shows as a chip.
    await camera.locator('.visually-hidden', { hasText: 'not done yet' }).waitFor({ state: 'attached' });
    expect(await accessibilityViolations(p)).toEqual([]);
    await viewer.close();
  });

  it('signing out takes the subscription off the server before the browser drops it', async () => {
    await page.goto(`${server.base}/account`);
    await page.getByRole('button', { name: 'Sign out this device' }).click();
    await page.waitForURL(/\/login/);
    expect(await page.evaluate(() => sessionStorage.getItem('wk.e2e.subscribed'))).toBeNull();
    // The same user's token still works (this device's id was never learnt),
    // yet nothing is sent to the endpoint any more.
    const before = deliveries().length;
    await api('POST', '/api/notifications/test', { message: 'after sign-out' });
    expect(await delivered((m) => m.body === 'after sign-out', 4000)).toBeUndefined();
    expect(deliveries().length).toBe(before);
  });
});

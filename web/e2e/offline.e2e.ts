// Reading trips without a connection, in Chromium against the real server.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { TestServer, launchBrowser, newContext, policyViolations, screenshot } from './server';
import { accessibilityViolations } from './axe';

// Lets routes see the service worker's own requests: offline emulation does
// not reach them, so they are refused by hand while the test is offline.
process.env.PW_EXPERIMENTAL_SERVICE_WORKER_NETWORK_EVENTS = '1';

let server: TestServer;
let browser: Browser;

beforeAll(async () => {
  server = new TestServer();
  await server.start();
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.stop();
  expect(policyViolations).toEqual([]);
});

// Everything this page loaded is in the service worker's cache, the plan
// screen's module among it, and the trip is kept in IndexedDB.
async function readyForOffline(page: Page): Promise<void> {
  await page.waitForFunction(async () => {
    const cache = await caches.open('wanderkin-shell-v1');
    const cached = new Set((await cache.keys()).map((r) => new URL(r.url).pathname));
    const loaded = performance
      .getEntriesByType('resource')
      .map((e) => new URL(e.name).pathname)
      .filter((p) => p.startsWith('/assets/'));
    return cached.has('/') && [...cached].some((p) => /^\/assets\/Plan-/.test(p)) && loaded.every((p) => cached.has(p));
  }, undefined, { polling: 200, timeout: 30_000 });
  await page.waitForFunction(
    () =>
      new Promise<number>((resolve) => {
        const req = indexedDB.open('wanderkin-offline');
        req.onsuccess = () => {
          const count = req.result.transaction('kept').objectStore('kept').count();
          count.onsuccess = () => resolve(count.result >= 2 ? 1 : 0);
          count.onerror = () => resolve(0);
        };
        req.onerror = () => resolve(0);
      }),
    undefined,
    { polling: 200, timeout: 10_000 },
  );
}

describe('offline reading', () => {
  it('shows opened trips after an offline reload with their age, and refreshes itself when back', async () => {
    const device = await server.pairDevice('reader');
    const api = <T = any>(method: string, path: string, body?: unknown) => server.api<T>(device.token, method, path, body);
    const group = await api('POST', '/api/groups', { name: 'Family' });
    const trip = await api('POST', '/api/trips', { title: 'Kyoto', start_date: '2026-05-01', end_date: '2026-05-03', group_id: group.id });
    const other = await api('POST', '/api/trips', { title: 'Never opened', start_date: '2026-07-01', end_date: '2026-07-02', group_id: group.id });
    const addStop = async (name: string, day: number) => {
      const place = await api('POST', '/api/places', { name, lat: 35.0, lng: 135.7, group_id: group.id });
      await api('POST', `/api/trips/${trip.id}/places`, { place_id: place.id, day_number: day });
    };
    await addStop('Fushimi Inari', 1);

    const context = await newContext(browser, device);
    let offline = false;
    let refusedForWorker = 0;
    await context.route(/.*/, (route) => {
      if (!offline || !route.request().serviceWorker()) return route.fallback();
      refusedForWorker++;
      return route.abort('internetdisconnected');
    });
    const goOffline = async (down: boolean) => {
      offline = down;
      await context.setOffline(down);
    };

    const page = await context.newPage();
    await page.goto(`${server.base}/trips`);
    await page.getByRole('link', { name: /Kyoto/ }).click();
    await page.waitForURL(`**/trips/${trip.id}/plan`);
    await page.locator('[data-stop]', { hasText: 'Fushimi Inari' }).waitFor();
    await readyForOffline(page);

    await goOffline(true);
    await page.reload();
    await page.locator('[data-stop]', { hasText: 'Fushimi Inari' }).waitFor();
    await page.getByText(/as of \d/).waitFor();
    expect(refusedForWorker).toBeGreaterThan(0);
    await page.getByText("You're offline.").waitFor();
    expect(await page.getByRole('button', { name: 'Add a place' }).first().isDisabled()).toBe(true);
    expect(await accessibilityViolations(page)).toEqual([]);
    await screenshot(page, 'offline-plan-phone');
    await page.setViewportSize({ width: 1440, height: 900 });
    await screenshot(page, 'offline-plan-desktop');
    await page.setViewportSize({ width: 390, height: 844 });

    // The list, kept too; a trip this device never opened is not.
    await page.getByRole('link', { name: 'Trips' }).click();
    await page.getByRole('heading', { name: 'Trips', level: 1 }).waitFor();
    await page.getByText(/as of \d/).waitFor();
    await page.getByRole('link', { name: /Never opened/ }).click();
    await page.waitForURL(`**/trips/${other.id}/plan`);
    await page.getByText('Not available offline.', { exact: false }).waitFor();
    expect(await accessibilityViolations(page)).toEqual([]);
    await screenshot(page, 'offline-unavailable-phone');

    await page.goBack();
    await page.waitForURL('**/trips');
    await page.getByRole('link', { name: /Kyoto/ }).click();
    await page.locator('[data-stop]', { hasText: 'Fushimi Inari' }).waitFor();

    // Someone else plans meanwhile; the screen catches up without a tap.
    await addStop('Nishiki Market', 2);
    await goOffline(false);
    await page.locator('[data-stop]', { hasText: 'Nishiki Market' }).waitFor({ timeout: 10_000 });
    expect(await page.getByText(/as of \d/).count()).toBe(0);
    expect(await page.getByRole('button', { name: 'Add a place' }).first().isDisabled()).toBe(false);
    await context.close();
  });
});

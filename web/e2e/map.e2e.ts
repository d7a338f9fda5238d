// The plan's map column and day strip, and a trip's Review with a photo, in
// Chromium against the real server. Tiles never arrive (every request off
// loopback is aborted), so the map shows its fallback or, without WebGL, its note.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { accessibilityViolations } from './axe';
import { TestServer, launchBrowser, newContext, policyViolations, screenshot } from './server';

let server: TestServer;
let browser: Browser;
let device: Awaited<ReturnType<TestServer['pairDevice']>>;
let tripId = '';
const ids: Record<string, string> = {};

beforeAll(async () => {
  server = new TestServer();
  await server.start();
  browser = await launchBrowser();
  device = await server.pairDevice('mapper');
  const api = <T = any>(method: string, path: string, body?: unknown) => server.api<T>(device.token, method, path, body);
  const group = await api('POST', '/api/groups', { name: 'Family' });
  const trip = await api('POST', '/api/trips', { title: 'Kyoto', start_date: '2026-05-01', end_date: '2026-05-06', group_id: group.id });
  tripId = trip.id;
  const places: [string, number, number][] = [
    ['Pool idea', 34.98, 135.75], ['Fushimi Inari', 34.9671, 135.7727], ['Nishiki Market', 35.005, 135.7649],
    ['Car park', 34.958, 135.782], ['Kinkaku-ji', 35.0394, 135.7292],
  ];
  for (const [name, lat, lng] of places) {
    const category = name === 'Car park' ? 'parking' : 'sight';
    ids[name] = (await api('POST', '/api/places', { name, lat, lng, category, group_id: group.id })).id;
  }
  const stop = (name: string, day: number, extra = {}) => api('POST', `/api/trips/${tripId}/places`, { place_id: ids[name], day_number: day, ...extra });
  await stop('Pool idea', 0);
  await stop('Fushimi Inari', 1, { arrival_place_id: ids['Car park'] });
  await stop('Nishiki Market', 1, { order: 1 });
  await stop('Kinkaku-ji', 2);
});

afterAll(async () => {
  await browser?.close();
  await server?.stop();
  expect(policyViolations).toEqual([]);
});

// Whichever state the map reaches here is valid: drawn without a background,
// or replaced by the note when this Chromium has no WebGL.
async function mapSettles(page: Page, label: string): Promise<'drawn' | 'nowebgl'> {
  const region = page.getByRole('region', { name: label });
  await region.waitFor();
  await page.locator(`[role=region][aria-label="${label}"]:is([data-state=nowebgl], [data-background=none])`).waitFor({ timeout: 30_000 });
  if ((await region.getAttribute('data-state')) === 'nowebgl') {
    await region.getByText('This browser cannot draw maps').waitFor();
    return 'nowebgl';
  }
  await region.getByText('Map background unavailable').waitFor();
  return 'drawn';
}

// Whether a section starts just under the sticky strip (scrolling is smooth, so it is polled).
const nearTop = (page: Page, id: string) =>
  page.evaluate((i) => {
    const top = document.getElementById(i)?.getBoundingClientRect().top ?? -1;
    return top >= 0 && top < 150;
  }, id);

describe('the plan with its map', () => {
  it('shows a map column on desktop, a Map toggle on phones, and a day strip that jumps', async () => {
    const context = await newContext(browser, device, 1440, 900);
    const page = await context.newPage();
    await page.goto(`${server.base}/trips/${tripId}/plan`);
    await page.getByRole('heading', { name: 'Kyoto' }).waitFor();

    // Desktop: no toggle, the map stands beside the lists; day 1 is drawn with its access point.
    expect(await page.getByRole('button', { name: 'Map', exact: true }).count()).toBe(0);
    const state = await mapSettles(page, 'Map of the plan');
    const map = page.getByRole('region', { name: 'Map of the plan' });
    expect(await map.getAttribute('data-markers')).toBe('3');
    expect(await map.getAttribute('data-lines')).toBe('1');
    const mapBox = (await map.boundingBox())!;
    const listBox = (await page.locator('[data-list="day-1"]').boundingBox())!;
    expect(mapBox.x).toBeGreaterThan(listBox.x + listBox.width);
    expect(mapBox.width).toBeGreaterThan(300);
    expect(await page.locator('[data-list="day-1"] [data-stop]').allTextContents()).toEqual(
      expect.arrayContaining([expect.stringContaining('Fushimi Inari'), expect.stringContaining('Nishiki Market')]),
    );
    if (state === 'drawn') {
      expect(await map.locator('.wk-mark').count()).toBe(3);
      await map.getByRole('button', { name: '2. Nishiki Market' }).click();
      await page.locator('[data-stop][data-highlight]', { hasText: 'Nishiki Market' }).waitFor();
    }
    await page.getByLabel('All days').check();
    await page.locator('[aria-label="Map of the plan"][data-markers="4"]').waitFor();
    expect(await accessibilityViolations(page)).toEqual([]);
    await screenshot(page, 'plan-map-desktop');

    // The strip announces the day before jumping, so a lazily drawn list can render it.
    await page.evaluate(() => {
      (window as any).revealed = [];
      window.addEventListener('wk:reveal-day', (e) => (window as any).revealed.push((e as CustomEvent).detail.day));
    });
    await page.setViewportSize({ width: 390, height: 844 });
    await page.getByRole('navigation', { name: 'Days' }).getByRole('button', { name: /^Day 2 · / }).click();
    await expect.poll(() => nearTop(page, 'day-2')).toBe(true);
    expect(await page.evaluate(() => (window as any).revealed)).toEqual([2]);
    await page.getByRole('navigation', { name: 'Days' }).getByRole('button', { name: 'Shortlist' }).click();
    await expect.poll(() => nearTop(page, 'shortlist')).toBe(true);

    // Phone: the map waits behind its toggle and opens above the lists.
    expect(await page.getByRole('region', { name: 'Map of the plan' }).count()).toBe(0);
    const toggle = page.getByRole('button', { name: 'Map', exact: true });
    expect(await toggle.getAttribute('aria-expanded')).toBe('false');
    await toggle.click();
    await mapSettles(page, 'Map of the plan');
    expect(await page.getByRole('button', { name: 'Hide map' }).getAttribute('aria-expanded')).toBe('true');
    expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(390);
    expect(await accessibilityViolations(page)).toEqual([]);
    await screenshot(page, 'plan-map-phone');
    await context.close();
  });
});

describe('a browser that cannot draw maps', () => {
  it('shows the note in place of the map and keeps every stop in the list', async () => {
    const context = await newContext(browser, device, 1440, 900);
    await context.addInitScript(() => {
      const original = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement, kind: string, ...rest: unknown[]) {
        return kind.startsWith('webgl') || kind === 'experimental-webgl' ? null : (original as any).call(this, kind, ...rest);
      } as typeof original;
    });
    const page = await context.newPage();
    await page.goto(`${server.base}/trips/${tripId}/plan`);
    expect(await mapSettles(page, 'Map of the plan')).toBe('nowebgl');
    expect(await page.locator('.maplibregl-canvas').count()).toBe(0);
    expect(await page.locator('[data-stop]').count()).toBe(4);
    await context.close();
  });
});

// A small JPEG drawn by the browser itself: the server decodes real images only.
async function jpeg(page: Page): Promise<Buffer> {
  const dataUrl = await page.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 64;
    c.height = 48;
    const g = c.getContext('2d')!;
    g.fillStyle = '#00694c';
    g.fillRect(0, 0, 64, 48);
    g.fillStyle = '#f0a500';
    g.fillRect(16, 12, 32, 24);
    return c.toDataURL('image/jpeg', 0.9);
  });
  return Buffer.from(dataUrl.split(',')[1], 'base64');
}

describe('the review of a trip', () => {
  it('lists an uploaded photo under its place and day, opens it in the viewer, and saves a rating', async () => {
    const context = await newContext(browser, device, 1440, 900);
    const page = await context.newPage();
    await page.goto(`${server.base}/trips/${tripId}/plan`);
    await page.getByRole('heading', { name: 'Kyoto' }).waitFor();

    const form = new FormData();
    form.append('file', new Blob([new Uint8Array(await jpeg(page))], { type: 'image/jpeg' }), 'shrine.jpg');
    form.append('place_id', ids['Fushimi Inari']);
    const res = await fetch(`${server.base}/api/trips/${tripId}/photos`, {
      method: 'POST', headers: { Authorization: `Bearer ${device.token}` }, body: form,
    });
    expect(res.status).toBe(201);

    await page.getByRole('navigation', { name: 'Trip sections' }).getByRole('link', { name: 'Review' }).click();
    await page.waitForURL(`**/trips/${tripId}/review`);
    const day1 = page.locator('section', { has: page.getByRole('heading', { name: /^Day 1 · / }) });
    await day1.waitFor();
    await page.getByRole('heading', { name: 'Before the trip' }).waitFor();
    const shrine = day1.locator('li', { has: page.getByRole('heading', { name: 'Fushimi Inari' }) });
    const thumb = shrine.getByRole('img', { name: /Fushimi Inari$/ });
    await thumb.waitFor();
    expect(await thumb.getAttribute('width')).toBe('96');
    await expect.poll(() => thumb.evaluate((i: HTMLImageElement) => i.naturalWidth)).toBeGreaterThan(0);
    await mapSettles(page, 'Map of the trip');
    expect(await accessibilityViolations(page)).toEqual([]);
    await screenshot(page, 'review-desktop');

    // The viewer opens on the preview of the same signed link, at its real size.
    await thumb.click();
    const slide = page.locator('.pswp__item[aria-hidden="false"] img.pswp__img');
    await slide.waitFor();
    expect(await slide.getAttribute('src')).toContain('size=preview');
    await expect.poll(() => slide.evaluate((i: HTMLImageElement) => i.naturalWidth)).toBe(64);
    await page.locator('.pswp__caption', { hasText: 'Fushimi Inari' }).waitFor();
    expect(await page.locator('a.pswp__button--original').getAttribute('href')).toContain('size=original');
    await page.keyboard.press('Escape');
    await page.locator('.pswp').waitFor({ state: 'detached' });

    await shrine.getByText('4 stars').click({ force: true });
    await expect
      .poll(async () => (await server.api(device.token, 'GET', `/api/places/${ids['Fushimi Inari']}/reactions`)).data.map((r: any) => [r.user_id, r.rating]))
      .toEqual([[device.user.id, 4]]);
    await shrine.getByText(/Average 4\.0 from 1 rating/).waitFor();

    await page.setViewportSize({ width: 390, height: 844 });
    expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(390);
    await screenshot(page, 'review-phone');
    await context.close();
  });
});

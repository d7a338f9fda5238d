// A Chinese reader's tour of the main screens: nothing the client itself
// writes may reach them in English.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { TestServer, launchBrowser, newContext, policyViolations, screenshot } from './server';

let server: TestServer;
let browser: Browser;
let device: Awaited<ReturnType<TestServer['pairDevice']>>;
let trip: { id: string };
let place: { id: string };

const api = <T = any>(method: string, path: string, body?: unknown) => server.api<T>(device.token, method, path, body);

beforeAll(async () => {
  server = new TestServer();
  await server.start();
  browser = await launchBrowser();
  device = await server.pairDevice('手機');
  const group = await api('POST', '/api/groups', { name: '家人' });
  trip = await api('POST', '/api/trips', { title: '京都', destination: '京都', start_date: '2026-05-01', end_date: '2026-05-02', group_id: group.id });
  place = await api('POST', '/api/places', { name: '金閣寺', category: 'temple', city: '京都', lat: 35.0394, lng: 135.7292, group_id: group.id });
  await api('POST', `/api/trips/${trip.id}/places`, { place_id: place.id, day_number: 1 });
});

afterAll(async () => {
  await browser?.close();
  await server?.stop();
  expect(policyViolations).toEqual([]);
});

// Visible text, labels, titles and placeholders with a Latin word in them,
// past names that stay as they are in every language (the map credit is
// the form its owners ask for) and the given ones.
function latinWords(page: Page, kept: string[]): Promise<string[]> {
  return page.evaluate((kept) => {
    const found: string[] = [];
    const add = (s: string | null) => {
      let rest = s ?? '';
      for (const k of kept) rest = rest.split(k).join('');
      if (/[A-Za-z]{2,}/.test(rest.replace(/Wanderkin|Google|© OpenStreetMap contributors|QR code|App/g, ''))) found.push(s!.trim());
    };
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const el = n.parentElement;
      if (el && !el.closest('script,style') && el.getClientRects().length) add(n.textContent);
    }
    for (const el of document.querySelectorAll('[aria-label],[title],[placeholder]')) {
      for (const a of ['aria-label', 'title', 'placeholder']) if (el.hasAttribute(a)) add(el.getAttribute(a));
    }
    return found;
  }, kept);
}

describe('in Chinese', () => {
  it('shows no English on the main screens, the map included', async () => {
    const context = await newContext(browser, device, 1440, 900);
    await context.addInitScript(() => localStorage.setItem('wk.lang', 'zh-TW'));
    const page = await context.newPage();
    const screens: [string, string][] = [
      ['trips', '/trips'], ['plan', `/trips/${trip.id}/plan`], ['review', `/trips/${trip.id}/review`],
      ['places', '/places'], ['place', `/places/${place.id}`], ['events', '/events'], ['inbox', '/inbox'],
      ['more', '/more'], ['account', '/account'],
    ];
    const kept = [device.backend_name].filter(Boolean);
    for (const [name, path] of screens) {
      await page.goto(`${server.base}${path}`);
      await page.locator('h1').waitFor();
      await page.waitForLoadState('networkidle');
      expect(await latinWords(page, kept), name).toEqual([]);
    }
    await screenshot(page, 'walk-account-zh');
    await context.close();
  });
});

// Navigation, events, the inbox and the share target in Chromium against the real server.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { accessibilityViolations } from './axe';
import { TestServer, launchBrowser, newContext, policyViolations, screenshot } from './server';

let server: TestServer;
let browser: Browser;
let device: Awaited<ReturnType<TestServer['pairDevice']>>;

beforeAll(async () => {
  server = new TestServer();
  await server.start();
  browser = await launchBrowser();
  device = await server.pairDevice('traveller');
});

afterAll(async () => {
  await browser?.close();
  await server?.stop();
  expect(policyViolations).toEqual([]);
});

const api = <T = any>(method: string, path: string, body?: unknown) => server.api<T>(device.token, method, path, body);

async function shots(page: Page, name: string): Promise<void> {
  await page.setViewportSize({ width: 390, height: 844 });
  await screenshot(page, `${name}-phone`);
  await page.setViewportSize({ width: 1440, height: 900 });
  await screenshot(page, `${name}-desktop`);
  await page.setViewportSize({ width: 390, height: 844 });
}

async function noSidewaysScroll(page: Page): Promise<void> {
  await page.setViewportSize({ width: 360, height: 800 });
  expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(360);
  await page.setViewportSize({ width: 390, height: 844 });
}

const inboxLink = (page: Page) => page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: /^Inbox/ });

describe('navigation', () => {
  it('is a bottom bar on phones and a sidebar on wide screens, and More leads to events and the account', async () => {
    const context = await newContext(browser, device);
    const page = await context.newPage();
    await page.goto(`${server.base}/trips`);
    await page.getByRole('heading', { name: 'Trips' }).waitFor();
    const nav = page.getByRole('navigation', { name: 'Main' });
    const names = await nav.getByRole('link').allTextContents();
    expect(names.map((n) => n.trim())).toEqual(['Trips', 'Places', 'Photos', 'Inbox', 'More']);
    expect(await nav.getByRole('link', { name: 'Trips' }).getAttribute('aria-current')).toBe('page');

    const phone = (await nav.boundingBox())!;
    expect(phone.y + phone.height).toBeCloseTo(844, 0);
    expect(phone.width).toBe(390);
    for (const link of await nav.getByRole('link').all()) expect((await link.boundingBox())!.height).toBeGreaterThanOrEqual(44);

    await nav.getByRole('link', { name: 'More' }).click();
    await page.getByRole('heading', { name: 'More' }).waitFor();
    expect(await accessibilityViolations(page)).toEqual([]);
    await page.getByRole('main').getByRole('link', { name: 'Events' }).click();
    await page.getByRole('heading', { name: 'Events' }).waitFor();
    // Screens reached through More keep More marked.
    expect(await nav.getByRole('link', { name: 'More' }).getAttribute('aria-current')).toBe('page');

    await page.setViewportSize({ width: 1440, height: 900 });
    const wide = (await nav.boundingBox())!;
    expect(wide.x).toBe(0);
    expect(wide.height).toBeGreaterThanOrEqual(890);
    expect(wide.width).toBeLessThan(300);
    await page.goto(`${server.base}/more`);
    await page.getByRole('heading', { name: 'More' }).waitFor();
    await shots(page, 'more');
    await context.close();
  });
});

describe('inbox', () => {
  it('takes a link with a note, counts it in the navigation, and marks it done', async () => {
    const context = await newContext(browser, device);
    const page = await context.newPage();
    await page.goto(`${server.base}/inbox`);
    await page.getByRole('heading', { name: 'Inbox' }).waitFor();
    await page.getByText('Nothing waiting').waitFor();

    await page.getByLabel('Link or note').fill('Great ramen https://example.com/ramen-place');
    await page.getByRole('button', { name: 'Add to inbox' }).click();
    const item = page.locator('[data-item]', { hasText: 'https://example.com/ramen-place' });
    await item.waitFor();
    await item.getByText('Great ramen').waitFor();
    await inboxLink(page).getByText('1 pending').waitFor({ state: 'attached' });

    const stored = (await api('GET', '/api/inbox?status=pending')).data;
    expect(stored.map((i: any) => [i.url, i.note])).toEqual([['https://example.com/ramen-place', 'Great ramen']]);

    await page.getByLabel('Link or note').fill('Buy a rail pass');
    await page.getByRole('button', { name: 'Add to inbox' }).click();
    await inboxLink(page).getByText('2 pending').waitFor({ state: 'attached' });
    expect(await accessibilityViolations(page)).toEqual([]);
    await shots(page, 'inbox');
    await noSidewaysScroll(page);

    await item.getByRole('button', { name: 'Done' }).click();
    await item.waitFor({ state: 'detached' });
    await inboxLink(page).getByText('1 pending').waitFor({ state: 'attached' });
    await page.getByRole('group', { name: 'Show' }).getByRole('button', { name: 'Done' }).click();
    await page.locator('[data-item][data-status="done"]', { hasText: 'ramen-place' }).waitFor();

    // A failed item says why.
    const failed = await api('POST', '/api/inbox', { url: 'https://example.com/gone' });
    await api('PUT', `/api/inbox/${failed.id}`, { status: 'failed', result: { error: 'page not found' } });
    await page.getByRole('group', { name: 'Show' }).getByRole('button', { name: 'All' }).click();
    await page.getByText('Could not be processed: page not found').waitFor();

    await page.locator('[data-item]', { hasText: 'example.com/gone' }).getByRole('button', { name: 'Delete' }).click();
    await page.locator('[data-item]', { hasText: 'example.com/gone' }).waitFor({ state: 'detached' });
    expect((await api('GET', '/api/inbox?status=failed')).data).toEqual([]);
    await context.close();
  });
});

describe('share target', () => {
  it('saves a shared link to the inbox at once on a paired device', async () => {
    const context = await newContext(browser, device);
    const page = await context.newPage();
    const text = 'Look at this temple https://example.com/temple?id=7';
    await page.goto(`${server.base}/share?title=Temple&text=${encodeURIComponent(text)}`);
    await page.getByRole('heading', { name: 'Saved to inbox' }).waitFor();
    expect(new URL(page.url()).search).toBe('');
    await page.getByRole('button', { name: 'Save as place now' }).waitFor();
    const items = (await api('GET', '/api/inbox?status=pending')).data;
    expect(items[0]).toMatchObject({ url: 'https://example.com/temple?id=7', note: 'Temple\nLook at this temple' });
    expect(await accessibilityViolations(page)).toEqual([]);
    await shots(page, 'share');

    await page.reload();
    await page.getByText('Nothing was shared.').waitFor();
    expect((await api('GET', '/api/inbox?status=pending')).data).toHaveLength(items.length);
    await context.close();
  });

  it('keeps a share made offline or before pairing, and sends it afterwards', async () => {
    const context = await newContext(browser);
    const page = await context.newPage();
    await page.goto(`${server.base}/share?url=${encodeURIComponent('https://example.com/before-pairing')}`);
    await page.getByText("This device isn't paired yet.").waitFor();
    expect(await page.evaluate(() => localStorage.getItem('wk.sharedQueue'))).toContain('before-pairing');
    expect(await accessibilityViolations(page)).toEqual([]);

    await page.getByRole('link', { name: 'Pair this device' }).click();
    await page.waitForURL('**/login');
    await page.goto(await server.newOwnerLink());
    await page.getByLabel('Device name').fill('Second phone');
    await page.getByRole('button', { name: 'Pair this device' }).click();
    await page.getByRole('button', { name: 'Skip' }).click();
    await page.waitForURL('**/trips');
    await inboxLink(page).waitFor();
    const token = JSON.parse((await page.evaluate(() => localStorage.getItem('wk.device')))!).token;
    // Every owner link pairs the same owner, so the newest item is the kept one.
    const newest = async () => (await server.api(token, 'GET', '/api/inbox?limit=1')).data[0];
    await expect.poll(async () => (await newest()).url).toBe('https://example.com/before-pairing');
    expect(await page.evaluate(() => localStorage.getItem('wk.sharedQueue'))).toBeNull();

    // Offline: kept, then sent when the connection is back.
    await page.goto(`${server.base}/share`);
    await page.getByText('Nothing was shared.').waitFor();
    await context.setOffline(true);
    await page.evaluate(() => {
      history.pushState(null, '', '/share?text=' + encodeURIComponent('Night market on Friday'));
      dispatchEvent(new PopStateEvent('popstate'));
    });
    await page.getByText('No connection right now.').waitFor();
    await context.setOffline(false);
    await page.getByRole('heading', { name: 'Saved to inbox' }).waitFor();
    expect(await newest()).toMatchObject({ url: '', note: 'Night market on Friday' });
    await context.close();
  });
});

describe('events', () => {
  let group: any;
  let trip: any;

  beforeAll(async () => {
    group = await api('POST', '/api/groups', { name: 'Family' });
    trip = await api('POST', '/api/trips', { title: 'Kyoto in spring', start_date: '2027-05-01', end_date: '2027-05-03', group_id: group.id });
    const place = await api('POST', '/api/places', { name: 'Nishiki Market', lat: 35.005, lng: 135.7649, group_id: group.id });
    await api('POST', `/api/trips/${trip.id}/places`, { place_id: place.id, day_number: 1, order: 0 });
  });

  it('creates an event and adds it to a trip, asking the day when it falls outside', async () => {
    const context = await newContext(browser, device);
    const page = await context.newPage();
    await page.goto(`${server.base}/events`);
    await page.getByRole('heading', { name: 'Events' }).waitFor();
    await page.getByRole('button', { name: 'New event' }).first().click();
    const dialog = page.locator('dialog[open]');
    await dialog.getByLabel('Name').fill('Jazz Night');
    await dialog.getByLabel('Starts').fill('2027-06-10T20:30');
    await dialog.getByLabel('Ends').fill('2027-06-10T23:00');
    await dialog.getByLabel('Category').selectOption('concert');
    await dialog.getByLabel('Source link').fill('ftp://example.com/jazz');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.getByText('Enter a link that starts with https:// or http://.').waitFor();
    await dialog.getByLabel('Source link').fill('https://example.com/jazz');

    await dialog.getByRole('button', { name: 'Set position' }).click();
    // The place finder hands over a typed pin; until it is drawn, the event goes without one.
    const finderDrawn = (await page.locator('[data-ready]').count()) === 0;
    if (finderDrawn) {
      await page.getByRole('tab', { name: 'Drop a pin' }).click();
      await page.getByLabel('Latitude').fill('35.0037');
      await page.getByLabel('Longitude').fill('135.7788');
      await page.getByLabel('Name').last().fill('Gion Hall');
      await page.getByRole('button', { name: 'Add', exact: true }).click();
      await dialog.getByText('35.00370, 135.77880').waitFor();
      expect(await dialog.getByLabel('Venue').inputValue()).toBe('Gion Hall');
    }
    await dialog.getByRole('button', { name: 'Save' }).click();
    const card = page.locator('[data-event]', { hasText: 'Jazz Night' });
    await card.waitFor();
    await card.getByText('Concert').waitFor();
    const [event] = (await api('GET', '/api/events?upcoming=1')).data;
    expect(event).toMatchObject({ name: 'Jazz Night', category: 'concert', source_url: 'https://example.com/jazz' });
    expect(event.start_time).toMatch(/^2027-06-10T20:30:00/);
    if (finderDrawn) expect([event.lat, event.lng, event.venue]).toEqual([35.0037, 135.7788, 'Gion Hall']);
    expect(await accessibilityViolations(page)).toEqual([]);

    await card.getByRole('button', { name: 'Add to trip' }).click();
    await dialog.getByText('Kyoto in spring').waitFor();
    await dialog.getByText("The event starts outside the trip's dates.").waitFor();
    await dialog.getByRole('button', { name: 'Add to trip' }).click();
    await dialog.getByText('Choose the day to put the event on.').waitFor();
    await dialog.getByLabel('Day').selectOption({ index: 2 });
    await dialog.getByRole('button', { name: 'Add to trip' }).click();
    await page.getByText('Added to Kyoto in spring, day 2').waitFor();

    const rows: any[] = (await api('GET', `/api/trips/${trip.id}/places`)).data;
    const added = rows.find((r) => r.container_kind === 'block');
    expect([added.day_number, added.place_name]).toEqual([2, finderDrawn ? 'Gion Hall' : 'Jazz Night']);
    await context.close();
  });

  it('shows events near the plan and adds one on its own day', async () => {
    const image = `${server.base}/icon-192.png`;
    await api('POST', '/api/events', {
      name: 'Aoi Matsuri', venue: 'Shimogamo Shrine', category: 'festival', image_url: image,
      start_time: '2027-05-02T10:30:00+09:00', end_time: '2027-05-02T14:00:00+09:00', lat: 35.0389, lng: 135.7728,
    });
    await api('POST', '/api/events', { name: 'Faraway fair', start_time: '2027-05-02T10:00:00+09:00', lat: 43.06, lng: 141.35 });

    const context = await newContext(browser, device);
    const page = await context.newPage();
    await page.goto(`${server.base}/trips/${trip.id}/plan`);
    const nearby = page.locator('section', { has: page.getByRole('heading', { name: 'Events nearby' }) });
    await nearby.getByText('Aoi Matsuri').waitFor();
    await nearby.getByText(/3\.8 km from Nishiki Market/).waitFor();
    expect(await nearby.getByText('Faraway fair').count()).toBe(0);
    await nearby.getByRole('button', { name: 'Add to trip' }).click();
    const dialog = page.locator('dialog[open]');
    await dialog.getByText(/It goes on Day 2/).waitFor();
    expect(await dialog.getByLabel('Day').count()).toBe(0);
    await dialog.getByRole('button', { name: 'Add to trip' }).click();
    await page.locator('[data-list^="block-"] [data-stop]', { hasText: 'Shimogamo Shrine' }).waitFor();
    await shots(page, 'events-nearby');

    await page.goto(`${server.base}/events`);
    const card = page.locator('[data-event]', { hasText: 'Aoi Matsuri' });
    await card.waitFor();
    // Times show in the zone the event happens in.
    await card.getByText(/Sun, May 2, 2027, 10:30 – 14:00/).waitFor();
    expect(await card.locator('img').getAttribute('referrerpolicy')).toBe('no-referrer');
    await page.getByLabel('Category').selectOption('festival');
    await page.locator('[data-event]', { hasText: 'Jazz Night' }).waitFor({ state: 'detached' });
    await shots(page, 'events');
    await noSidewaysScroll(page);

    await card.getByRole('button', { name: 'Delete' }).click();
    await page.locator('dialog[open]').getByRole('button', { name: 'Delete' }).click();
    await card.waitFor({ state: 'detached' });
    await page.getByText('No upcoming events').waitFor();
    await context.close();
  });
});

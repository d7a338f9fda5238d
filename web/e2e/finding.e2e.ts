// Finding places, sharing a trip and moving trips between servers, in
// Chromium against the real server; Google and map pages are a scripted
// stand-in on loopback.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { TestServer, launchBrowser, newContext, policyViolations, screenshot } from './server';
import { accessibilityViolations } from './axe';

let peer: ChildProcess;
let peerBase = '';
let server: TestServer;
let browser: Browser;
let owner: Awaited<ReturnType<TestServer['pairDevice']>>;
let group: { id: string };
let trip: { id: string };
const files = mkdtempSync(join(tmpdir(), 'wk-e2e-files-'));

const api = <T = any>(method: string, path: string, body?: unknown) => server.api<T>(owner.token, method, path, body);

function startPeer(): Promise<string> {
  peer = spawn('node', [new URL('../../tests/peers/scripted_service.js', import.meta.url).pathname], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    peer.stdout!.once('data', (d) => resolve(`http://127.0.0.1:${JSON.parse(String(d)).port}`));
    peer.once('error', reject);
  });
}

async function script(s: Record<string, unknown>): Promise<void> {
  const res = await fetch(`${peerBase}/__script`, { method: 'POST', body: JSON.stringify(s) });
  expect(res.status).toBe(204);
}

const MAP_PAGE = '/maps/place/Kiyomizu-dera/@34.9949,135.785,17z';

beforeAll(async () => {
  peerBase = await startPeer();
  server = new TestServer({
    GOOGLE_PLACES_BASE_URL: peerBase,
    NOMINATIM_BASE_URL: peerBase,
    GOOGLE_MAPS_BASE_URL: peerBase,
    WANDERKIN_FETCH_ALLOW_PRIVATE: '1',
  });
  await server.start();
  browser = await launchBrowser();
  owner = await server.pairDevice('owner');
  await api('PUT', '/api/admin/settings', { workspace_name: 'Home', google_places_key: 'test-key', custom_url: server.base });
  group = await api('POST', '/api/groups', { name: 'Family' });
  trip = await api('POST', '/api/trips', {
    title: 'Kyoto', destination: 'Kyoto', start_date: '2026-05-01', end_date: '2026-05-03', status: 'planning', group_id: group.id,
  });
  await script({
    method: 'POST', path: '/v1/places:searchText',
    body: JSON.stringify({ places: [{
      id: 'ChIJkinkaku', displayName: { text: 'Kinkaku-ji' }, formattedAddress: '1 Kinkakujicho, Kita Ward, Kyoto, Japan',
      location: { latitude: 35.0394, longitude: 135.7292 }, googleMapsUri: 'https://maps.google.com/?cid=1',
      types: ['tourist_attraction'], rating: 4.6, userRatingCount: 1200, internationalPhoneNumber: '+81 75-461-0013',
    }] }),
  });
  await script({ method: 'GET', path: MAP_PAGE, body: '<html><title>Kiyomizu-dera - Google Maps</title></html>', headers: { 'Content-Type': 'text/html' } });
});

afterAll(async () => {
  await browser?.close();
  await server?.stop();
  peer?.kill();
  rmSync(files, { recursive: true, force: true });
  expect(policyViolations).toEqual([]);
});

async function openAdd(page: Page, section: string) {
  await page.locator(section).getByRole('button', { name: 'Add a place' }).first().click();
  return page.getByRole('dialog');
}

const stop = (page: Page, section: string, name: string) => page.locator(`${section} [data-stop]`, { hasText: name });
const SHORTLIST = 'section:has(#shortlist-h)';
const day = (n: number) => `section[data-day="${n}"]`;

describe('finding places', () => {
  it('adds one place found by search and one from a pasted map link', async () => {
    const context = await newContext(browser, owner);
    const page = await context.newPage();
    await page.goto(`${server.base}/trips/${trip.id}/plan`);

    let dialog = await openAdd(page, SHORTLIST);
    await dialog.getByRole('tab', { name: 'Search' }).click();
    // Lodging starts from the trip's destination and dates.
    await dialog.getByLabel('Lodging').check();
    expect(await dialog.getByLabel('Destination').inputValue()).toBe('Kyoto');
    expect(await dialog.getByLabel('Check-in').inputValue()).toBe('2026-05-01');
    expect(await dialog.getByLabel('Check-out').inputValue()).toBe('2026-05-03');
    await dialog.getByLabel('By name').check();
    await dialog.getByLabel('Name or address').fill('Kinkaku');
    await dialog.getByRole('button', { name: 'Search', exact: true }).click();
    await dialog.locator('button:not(.wk-mark)', { hasText: 'Kinkaku-ji' }).click();
    expect(await dialog.getByLabel('Category').inputValue()).toBe('attraction');
    expect(await accessibilityViolations(page)).toEqual([]);
    await screenshot(page, 'finding-search-390');
    await page.setViewportSize({ width: 1440, height: 900 });
    await screenshot(page, 'finding-search-1440');
    await page.setViewportSize({ width: 390, height: 844 });
    await dialog.getByRole('button', { name: 'Add', exact: true }).click();
    await stop(page, SHORTLIST, 'Kinkaku-ji').waitFor();

    dialog = await openAdd(page, day(1));
    await dialog.getByRole('tab', { name: 'Paste a map link' }).click();
    const pasted = `${peerBase}${MAP_PAGE}`;
    await dialog.getByLabel('Map link or coordinates').fill(`Kiyomizu-dera, Kyoto ${pasted}`);
    await dialog.getByRole('button', { name: 'Read the link' }).click();
    await expect.poll(() => dialog.getByLabel('Name', { exact: true }).inputValue()).toBe('Kiyomizu-dera');
    expect(await dialog.getByLabel('Latitude').inputValue()).toBe('34.9949');
    await dialog.getByLabel('Category').selectOption('temple');
    expect(await accessibilityViolations(page)).toEqual([]);
    await dialog.getByRole('button', { name: 'Add', exact: true }).click();
    await stop(page, day(1), 'Kiyomizu-dera').waitFor();

    const saved = (await api<{ data: any[] }>('GET', `/api/places?group_id=${group.id}`)).data;
    expect(saved.find((p) => p.name === 'Kinkaku-ji')).toMatchObject({
      google_place_id: 'ChIJkinkaku', category: 'attraction', address: '1 Kinkakujicho, Kita Ward, Kyoto, Japan',
      metadata: { rating: 4.6, rating_count: 1200, phone: '+81 75-461-0013' },
    });
    expect(saved.find((p) => p.name === 'Kiyomizu-dera')).toMatchObject({ category: 'temple', google_maps_url: pasted, lat: 34.9949 });
    await context.close();
  });
});

describe('a trip shared by link', () => {
  it('brings the invitee to the trip, lists it, and lets them add a saved place and a new pin', async () => {
    const share = await api<{ url2: string }>('POST', `/api/trips/${trip.id}/share`, { role: 'editor', name: 'Zoe', ttl_minutes: 60 });
    const context = await newContext(browser);
    const page = await context.newPage();
    await page.goto(share.url2);
    await page.getByRole('button', { name: 'Pair this device' }).click();
    await page.waitForURL(`**/trips/${trip.id}/plan`);

    await page.goto(`${server.base}/trips`);
    await page.getByRole('link', { name: /Kyoto/ }).waitFor();
    expect(await page.getByText('Ask an admin or sharer to add you to a group').count()).toBe(0);
    expect(await accessibilityViolations(page)).toEqual([]);
    await screenshot(page, 'finding-shared-trips-390');
    await page.getByRole('link', { name: /Kyoto/ }).click();

    let dialog = await openAdd(page, day(2));
    expect(await dialog.getByRole('tab', { name: 'Search' }).count()).toBe(0);  // no paid lookups for a plain member
    await dialog.locator('button:not(.wk-mark)', { hasText: 'Kinkaku-ji' }).click();
    await stop(page, day(2), 'Kinkaku-ji').waitFor();

    dialog = await openAdd(page, SHORTLIST);
    await dialog.getByRole('tab', { name: 'Drop a pin' }).click();
    await dialog.getByLabel('Name', { exact: true }).fill('Philosopher’s Path');
    await dialog.getByLabel('Latitude').fill('35.0270');
    await dialog.getByLabel('Longitude').fill('135.7948');
    await dialog.getByRole('button', { name: 'Add', exact: true }).click();
    await stop(page, SHORTLIST, 'Philosopher’s Path').waitFor();

    const names = (await api<{ data: { name: string }[] }>('GET', `/api/places?group_id=${group.id}`)).data.map((p) => p.name);
    expect(names).toContain('Philosopher’s Path');
    await context.close();
  });
});

describe('export and import', () => {
  it('saves a trip as a file and brings it back as a new trip, refusing a newer file', async () => {
    const context = await newContext(browser, owner);
    const page = await context.newPage();
    await page.goto(`${server.base}/trips/${trip.id}/plan`);
    await page.locator('summary', { hasText: 'Trip menu' }).click();
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Export' }).click()]);
    expect(download.suggestedFilename()).toMatch(/^Kyoto-\d{8}\.wanderkin-trip\.json$/);
    const exported = join(files, download.suggestedFilename());
    await download.saveAs(exported);
    const doc = JSON.parse(readFileSync(exported, 'utf8'));
    const newer = join(files, 'newer.wanderkin-trip.json');
    writeFileSync(newer, JSON.stringify({ ...doc, version: 2 }));

    await page.goto(`${server.base}/trips`);
    await page.getByRole('link', { name: /Kyoto/ }).waitFor();
    expect(await accessibilityViolations(page)).toEqual([]);
    await screenshot(page, 'finding-trips-390');
    await page.getByRole('button', { name: 'Import trip' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByLabel('Trip file (.wanderkin-trip.json)').setInputFiles(newer);
    await dialog.getByText('This trip comes from a newer Wanderkin (file version 2). Update this server first.').waitFor();
    expect(await accessibilityViolations(page)).toEqual([]);

    await dialog.getByLabel('Trip file (.wanderkin-trip.json)').setInputFiles(exported);
    await dialog.getByRole('button', { name: 'Import', exact: true }).click();
    const total = doc.places.length;
    await dialog.getByText(`${total} of ${total} places were already saved`).waitFor();
    await dialog.getByRole('link', { name: 'Open the trip' }).click();
    await page.waitForURL((url) => url.pathname.endsWith('/plan') && !url.pathname.includes(trip.id));
    await stop(page, day(1), 'Kiyomizu-dera').waitFor();
    await page.goto(`${server.base}/trips`);
    await page.getByRole('link', { name: /Kyoto/ }).nth(1).waitFor();
    expect(await page.getByRole('link', { name: /Kyoto/ }).count()).toBe(2);
    await context.close();
  });
});

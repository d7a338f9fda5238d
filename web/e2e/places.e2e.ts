// Saved places, a place's details and a stop's sheet in Chromium against the real server.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { accessibilityViolations } from './axe';
import { TestServer, launchBrowser, newContext, policyViolations, screenshot } from './server';

let server: TestServer;
let browser: Browser;
let device: Awaited<ReturnType<TestServer['pairDevice']>>;
let family: { id: string };
let friends: { id: string };
const ids: Record<string, string> = {};

const api = <T = any>(method: string, path: string, body?: unknown) => server.api<T>(device.token, method, path, body);

beforeAll(async () => {
  server = new TestServer();
  await server.start();
  browser = await launchBrowser();
  device = await server.pairDevice('places');
  family = await api('POST', '/api/groups', { name: 'Family' });
  friends = await api('POST', '/api/groups', { name: 'Friends' });
  const seed: [string, Record<string, unknown>][] = [
    ['temple', { name: 'Kinkaku-ji', category: 'temple', city: 'Kyoto', country: 'Japan', lat: 35.0394, lng: 135.7292 }],
    ['ramen', { name: 'Ramen Ichi', category: 'restaurant', city: 'Kyoto', country: 'Japan', notes: 'Tonkotsu, cash only', lat: 35.0036, lng: 135.7681 }],
    ['station', { name: 'Kyoto Station', category: 'train_station', city: 'Kyoto', country: 'Japan', lat: 34.9858, lng: 135.7588 }],
    ['cafe', { name: 'Pastelaria Lisboa', category: 'cafe', city: 'Lisbon', country: 'Portugal', lat: 38.6975, lng: -9.2061 }],
  ];
  for (const [key, body] of seed) ids[key] = (await api('POST', '/api/places', { ...body, group_id: family.id })).id;
  ids.beach = (await api('POST', '/api/places', { name: 'Kenting Beach', category: 'park', group_id: friends.id, lat: 21.95, lng: 120.79 })).id;
});

afterAll(async () => {
  await browser?.close();
  await server?.stop();
  expect(policyViolations).toEqual([]);
});

const shownPlaces = (page: Page) => page.$$eval('[data-place]', (els) => els.map((e) => e.querySelector('.name')?.textContent).sort());

// Nothing may push the page sideways on the narrowest phones.
async function fitsNarrowPhone(page: Page): Promise<void> {
  const before = page.viewportSize()!;
  await page.setViewportSize({ width: 360, height: 780 });
  expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(360);
  await page.setViewportSize(before);
}

// A photo of the place, made as a JPEG by the page's own canvas and uploaded
// the way the client uploads.
async function uploadPhoto(page: Page, tripId: string, placeId: string): Promise<void> {
  const status = await page.evaluate(async ([token, trip, place]) => {
    const canvas = document.createElement('canvas');
    canvas.width = 320;
    canvas.height = 240;
    const g = canvas.getContext('2d')!;
    g.fillStyle = '#c9a227';
    g.fillRect(0, 0, 320, 240);
    const blob = await new Promise<Blob>((resolve) => canvas.toBlob((b) => resolve(b!), 'image/jpeg', 0.9));
    const form = new FormData();
    form.append('file', blob, 'pavilion.jpg');
    form.append('place_id', place);
    const res = await fetch(`/api/trips/${trip}/photos`, { method: 'POST', headers: { Authorization: `Bearer ${token}` }, body: form });
    return res.status;
  }, [device.token, tripId, placeId] as const);
  expect(status).toBe(201);
}

async function expectPlaces(page: Page, names: string[]): Promise<void> {
  await expect.poll(() => shownPlaces(page), { timeout: 5000 }).toEqual([...names].sort());
}

describe('saved places', () => {
  it('lists the places of all groups and narrows them by category, country, group, search and position', async () => {
    const context = await newContext(browser, device);
    const page = await context.newPage();
    await page.goto(`${server.base}/places`);
    await page.getByRole('heading', { name: 'Places', level: 1 }).waitFor();
    await expectPlaces(page, ['Kinkaku-ji', 'Ramen Ichi', 'Kyoto Station', 'Pastelaria Lisboa', 'Kenting Beach']);
    expect(await accessibilityViolations(page)).toEqual([]);
    await screenshot(page, 'places-phone');

    await page.getByRole('button', { name: 'Temple' }).click();
    await expectPlaces(page, ['Kinkaku-ji']);
    await page.getByRole('button', { name: 'Train station' }).click();
    await expectPlaces(page, ['Kinkaku-ji', 'Kyoto Station']);
    await page.getByRole('button', { name: 'Temple' }).click();
    await page.getByRole('button', { name: 'Train station' }).click();

    await page.getByLabel('Country').selectOption('Portugal');
    await expectPlaces(page, ['Pastelaria Lisboa']);
    await page.getByLabel('Country').selectOption('');

    await page.getByLabel('Group', { exact: true }).selectOption({ label: 'Friends' });
    await expectPlaces(page, ['Kenting Beach']);
    await page.getByLabel('Group', { exact: true }).selectOption({ label: 'Family' });
    await expectPlaces(page, ['Kinkaku-ji', 'Ramen Ichi', 'Kyoto Station', 'Pastelaria Lisboa']);

    // Notes are searched too.
    await page.getByLabel('Search places').fill('tonkotsu');
    await expectPlaces(page, ['Ramen Ichi']);
    await page.getByLabel('Search places').fill('nowhere at all');
    await page.getByText('No places match these filters.').waitFor();
    await page.getByRole('button', { name: 'Clear filters' }).click();
    await expectPlaces(page, ['Kinkaku-ji', 'Ramen Ichi', 'Kyoto Station', 'Pastelaria Lisboa']);

    await context.grantPermissions(['geolocation'], { origin: server.base });
    await context.setGeolocation({ latitude: 35.0116, longitude: 135.7681 });
    await page.getByRole('button', { name: 'Near me' }).click();
    // Within 5 km of central Kyoto, nearest first, each with its distance.
    await page.getByRole('list', { name: 'Places near me' }).waitFor();
    const near = await page.$$eval('[data-place]', (els) =>
      els.map((e) => [e.querySelector('.name')?.textContent, e.querySelector('.meta')?.textContent?.replace(/\s+/g, ' ').trim()]));
    expect(near.map(([name]) => name)).toEqual(['Ramen Ichi', 'Kyoto Station', 'Kinkaku-ji']);
    expect(near[0][1]).toMatch(/· \d+ m$/);
    expect(near[2][1]).toMatch(/· 4\.\d km$/);
    await page.getByRole('button', { name: 'Show all places' }).click();

    await fitsNarrowPhone(page);
    await page.getByRole('button', { name: 'Map', exact: true }).click();
    await page.getByRole('region', { name: 'Map of saved places' }).waitFor();
    await page.setViewportSize({ width: 1440, height: 900 });
    await screenshot(page, 'places-desktop');
    await context.close();
  });

  it('edits, rates, adds to a trip, archives with undo, and deletes only once no trip uses the place', async () => {
    const trip = await api('POST', '/api/trips', { title: 'Kyoto spring', start_date: '2026-04-01', end_date: '2026-04-03', group_id: family.id });
    const context = await newContext(browser, device);
    const page = await context.newPage();
    await page.goto(`${server.base}/places/${ids.temple}`);
    await page.getByRole('heading', { name: 'Kinkaku-ji', level: 1 }).waitFor();
    await uploadPhoto(page, trip.id, ids.temple);
    await page.reload();
    const thumb = page.getByRole('img', { name: /^Photo at Kinkaku-ji, / });
    await thumb.waitFor();
    expect([await thumb.getAttribute('width'), await thumb.getAttribute('height')]).toEqual(['96', '96']);
    await expect.poll(() => thumb.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth > 0)).toBe(true);
    await page.getByRole('heading', { name: 'Photos here (1)' }).waitFor();
    await page.getByRole('link', { name: 'Open in Google Maps' }).waitFor();
    expect(await page.getByRole('link', { name: 'Open in Google Maps' }).getAttribute('href'))
      .toBe('https://www.google.com/maps/search/?api=1&query=Kinkaku-ji%2035.0394%2C135.7292');
    await page.getByText('No ratings yet.').waitFor();
    expect(await accessibilityViolations(page)).toEqual([]);

    await page.getByRole('button', { name: 'Edit place' }).click();
    await page.getByLabel('Name').fill(' ');
    await page.getByLabel('Latitude').fill('91');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.getByText('Give the place a name.').waitFor();
    await page.getByText('Enter a number from -90 to 90.').waitFor();
    expect((await api('GET', `/api/places/${ids.temple}`)).name).toBe('Kinkaku-ji');
    await page.getByLabel('Name').fill('Golden Pavilion');
    await page.getByLabel('Latitude').fill('35.0394');
    await page.getByLabel('Notes').fill('Go early');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.getByRole('heading', { name: 'Golden Pavilion', level: 1 }).waitFor();
    const edited = await api('GET', `/api/places/${ids.temple}`);
    expect([edited.name, edited.notes, edited.lat, edited.category]).toEqual(['Golden Pavilion', 'Go early', 35.0394, 'temple']);

    const rating = page.getByRole('group', { name: 'My rating' });
    await rating.getByRole('button', { name: '4' }).click();
    await page.getByText('4.0 from 1 rating').waitFor();
    expect(await rating.getByRole('button', { name: '4' }).getAttribute('aria-pressed')).toBe('true');
    expect((await api('GET', `/api/places/${ids.temple}/reactions`)).data.map((r: any) => r.rating)).toEqual([4]);
    expect(await page.locator('.raters').textContent()).toContain('You · ★★★★ 4');

    await page.getByRole('button', { name: 'Add to trip' }).click();
    const dialog = page.locator('dialog[open]');
    await dialog.getByLabel('Trip').selectOption({ label: 'Kyoto spring' });
    await dialog.getByLabel('Add to').selectOption({ label: 'Day 2 · Thu, Apr 2' });
    await dialog.getByRole('button', { name: 'Add', exact: true }).click();
    await page.getByText('Added to Kyoto spring').waitFor();
    const rows = (await api('GET', `/api/trips/${trip.id}/places`)).data;
    expect(rows.map((r: any) => [r.place_id, r.day_number])).toEqual([[ids.temple, 2]]);

    await page.getByRole('button', { name: 'Archive' }).click();
    await page.getByText('Place archived. It no longer shows in lists.').waitFor();
    expect((await api('GET', `/api/places/${ids.temple}`)).status).toBe('archived');
    await page.getByRole('button', { name: 'Undo' }).click();
    await expect.poll(async () => (await api('GET', `/api/places/${ids.temple}`)).status).toBe('active');
    await page.getByRole('button', { name: 'Archive' }).waitFor();

    await page.getByRole('button', { name: 'Delete' }).click();
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await dialog.getByText('Used in 1 stops (0 as arrival/departure). Remove it from those trips first.').waitFor();
    expect((await api('GET', `/api/places/${ids.temple}`)).id).toBe(ids.temple);
    await screenshot(page, 'place-phone');
    await fitsNarrowPhone(page);

    await api('DELETE', `/api/trips/${trip.id}/places/${rows[0].id}`);
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await page.waitForURL('**/places');
    await page.getByRole('heading', { name: 'Places', level: 1 }).waitFor();
    await expect(api('GET', `/api/places/${ids.temple}`)).rejects.toThrow(/404/);
    await context.close();
  });
});

describe('the stop sheet', () => {
  it('marks a stop visited and as a backup, keeps notes and sets where one arrives', async () => {
    const trip = await api('POST', '/api/trips', { title: 'Kyoto food', start_date: '2026-05-01', end_date: '2026-05-02', group_id: family.id });
    const stop = await api('POST', `/api/trips/${trip.id}/places`, { place_id: ids.ramen, day_number: 1 });
    const row = async () => (await api('GET', `/api/trips/${trip.id}/places`)).data.find((r: any) => r.id === stop.id);

    const context = await newContext(browser, device);
    const page = await context.newPage();
    await page.goto(`${server.base}/trips/${trip.id}/plan`);
    await page.getByRole('button', { name: 'Ramen Ichi', exact: true }).click();
    const sheet = page.locator('dialog[open]');
    await sheet.getByRole('heading', { name: 'About the place' }).waitFor();
    await sheet.getByText('Tonkotsu, cash only').waitFor();
    expect(await accessibilityViolations(page)).toEqual([]);

    await sheet.getByLabel('Visited').check();
    await expect.poll(async () => (await row()).visited_at ?? null).not.toBeNull();
    await sheet.getByLabel('Backup').check();
    await expect.poll(async () => (await row()).is_backup).toBe(true);

    await sheet.getByLabel('Personal notes').fill('Queue forms at 11');
    await sheet.getByRole('button', { name: 'Save notes' }).click();
    await expect.poll(async () => (await row()).personal_notes).toBe('Queue forms at 11');

    await sheet.getByRole('combobox', { name: 'Arrive via' }).selectOption({ label: 'Kyoto Station' });
    await sheet.locator('[data-side="arrival"] .access-chip', { hasText: 'Kyoto Station' }).waitFor();
    await expect.poll(async () => (await row()).arrival_place_id).toBe(ids.station);
    expect(await accessibilityViolations(page)).toEqual([]);
    await screenshot(page, 'stop-sheet-phone');
    await fitsNarrowPhone(page);

    await sheet.getByRole('button', { name: 'Clear arrival point' }).click();
    await expect.poll(async () => (await row()).arrival_place_id ?? '').toBe('');
    await page.setViewportSize({ width: 1440, height: 900 });
    await screenshot(page, 'stop-sheet-desktop');
    await context.close();
  });
});

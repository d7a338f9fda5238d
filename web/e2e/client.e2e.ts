// The web client in Chromium against the real server.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import QRCode from 'qrcode';
import { TestServer, launchBrowser, newContext, policyViolations, screenshot } from './server';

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

async function heading(page: Page): Promise<string> {
  return (await page.locator('main h1').first().textContent())?.trim() ?? '';
}

function tamper(link: string): string {
  const [base, value] = link.split('#offer2=');
  const offer = JSON.parse(Buffer.from(value, 'base64url').toString('utf8'));
  offer.code = 'x' + offer.code.slice(1);
  return `${base}#offer2=${Buffer.from(JSON.stringify(offer)).toString('base64url')}`;
}

describe('pairing from a printed link', () => {
  it('pairs, stays signed in, refuses a bad code, reads a QR image, and leaves when revoked', async () => {
    const context = await newContext(browser);
    const page = await context.newPage();

    await page.goto(server.firstLink);
    await page.getByRole('heading', { name: /^Join / }).waitFor();
    await page.getByLabel('Device name').fill('Test phone');
    await page.getByRole('button', { name: 'Pair this device' }).click();
    await page.getByRole('button', { name: 'Skip' }).click();
    await page.waitForURL('**/trips');
    const stored = JSON.parse((await page.evaluate(() => localStorage.getItem('wk.device'))) ?? '{}');
    expect(stored.token).toMatch(/^wkd_[0-9a-f]{64}$/);
    expect(stored.device_name).toBe('Test phone');
    expect(page.url()).not.toContain('offer2');
    expect(await page.evaluate(() => localStorage.getItem('wk.pendingPair'))).toBeNull();

    await page.reload();
    await page.getByRole('heading', { name: 'Trips' }).waitFor();
    expect(new URL(page.url()).pathname).toBe('/trips');

    const other = await context.newPage();
    await other.goto(tamper(await server.newOwnerLink()));
    await other.getByRole('button', { name: 'Pair this device' }).click();
    await other.getByText('This link is invalid, expired or already used.').waitFor();

    const png = await QRCode.toBuffer(server.firstLink, { type: 'png', margin: 4, scale: 6 });
    await other.goto(`${server.base}/login`);
    await other.locator('input[type=file]').setInputFiles({ name: 'qr.png', mimeType: 'image/png', buffer: png });
    await other.waitForURL('**/pair#offer2=*');
    expect(await heading(other)).toMatch(/^Join /);

    // This device is revoked elsewhere; its next call signs it out.
    expect(stored.device_id).toBeTruthy();
    await server.api(stored.token, 'DELETE', `/api/devices/${stored.device_id}`);
    await page.goto(`${server.base}/trips`);
    await page.waitForURL('**/login?reason=revoked');
    await page.getByText('This device was signed out. Pair it again with a new link.').waitFor();
    expect(await page.evaluate(() => localStorage.getItem('wk.device'))).toBeNull();
    expect(await page.evaluate(() => localStorage.getItem('wk.lang'))).toBe('en');
    await context.close();
  });
});

// Where a row of GET /api/trips/:id/places belongs on screen.
function listOf(row: { slot_id: string | null; day_number: number }): string {
  if (row.slot_id) return `block-${row.slot_id}`;
  return row.day_number === 0 ? 'shortlist' : `day-${row.day_number}`;
}

async function screenMatchesServer(page: Page, token: string, tripId: string): Promise<void> {
  const rows: any[] = (await server.api(token, 'GET', `/api/trips/${tripId}/places`)).data;
  const expected = new Map<string, string[]>();
  for (const r of [...rows].sort((a, b) => a.order - b.order)) {
    expected.set(listOf(r), [...(expected.get(listOf(r)) ?? []), r.id]);
  }
  const shown = await page.$$eval('[data-list]', (lists) =>
    lists.map((l) => [l.getAttribute('data-list'), [...l.querySelectorAll('[data-stop]')].map((s) => s.getAttribute('data-stop'))] as const),
  );
  const nonEmpty = shown.filter(([, ids]) => ids.length > 0);
  expect(new Map(nonEmpty)).toEqual(expected);
}

describe('planning', () => {
  let device: Awaited<ReturnType<TestServer['pairDevice']>>;

  beforeAll(async () => {
    device = await server.pairDevice('planner');
  });

  it('creates a group and a trip, adds pins, drags, makes a block and moves a stop into it', async () => {
    const context = await newContext(browser, device);
    const page = await context.newPage();
    await page.goto(`${server.base}/`);
    await page.waitForURL('**/trips');
    await page.getByLabel('Group name').fill('Family');
    await page.getByRole('button', { name: 'Create a group' }).click();
    await page.getByRole('link', { name: 'New trip' }).first().click();
    await page.getByLabel('Title').fill('Kyoto');
    await page.getByLabel('Destination').fill('Japan');
    await page.getByLabel('Start').fill('2026-05-01');
    await page.getByLabel('End').fill('2026-05-05');
    await page.getByRole('button', { name: 'Create trip' }).click();
    await page.waitForURL('**/trips/*/plan');
    const tripId = page.url().split('/trips/')[1].split('/')[0];
    await page.getByRole('heading', { name: 'Day 5' }).waitFor();

    const addPin = async (section: string, name: string, lat: string, lng: string) => {
      await page.locator(section).getByRole('button', { name: 'Add a place' }).first().click();
      await page.getByRole('tab', { name: 'Drop a pin' }).click();
      await page.getByLabel('Name').fill(name);
      await page.getByLabel('Latitude').fill(lat);
      await page.getByLabel('Longitude').fill(lng);
      await page.getByRole('button', { name: 'Add', exact: true }).click();
      await page.locator('[data-stop]', { hasText: name }).waitFor();
    };
    await addPin('section:has(#shortlist-h)', 'Fushimi Inari', '34.9671', '135.7727');
    await addPin('section[data-day="1"]', 'Nishiki Market', '35.0050', '135.7649');

    await page.setViewportSize({ width: 1440, height: 900 }); // both lists on screen
    const handle = (await page.locator('[data-stop]', { hasText: 'Fushimi Inari' }).locator('.handle').boundingBox())!;
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await page.mouse.down();
    const day2 = (await page.locator('[data-list="day-2"]').boundingBox())!;
    await page.mouse.move(day2.x + day2.width / 2, day2.y + day2.height / 2, { steps: 10 });
    await page.mouse.up();
    await page.locator('[data-list="day-2"] [data-stop]', { hasText: 'Fushimi Inari' }).waitFor();
    await page.setViewportSize({ width: 390, height: 844 });

    await page.locator('section[data-day="1"]').getByRole('button', { name: 'Add a time block' }).click();
    await page.getByLabel('Kind').selectOption('lunch');
    await page.getByLabel('From', { exact: true }).fill('12:00');
    await page.getByLabel('To', { exact: true }).fill('13:00');
    await page.getByRole('button', { name: 'Add', exact: true }).click();
    await page.getByRole('heading', { name: 'Lunch 12:00–13:00' }).waitFor();

    const nishiki = page.locator('[data-stop]', { hasText: 'Nishiki Market' });
    await nishiki.getByRole('button', { name: 'Actions for Nishiki Market' }).click();
    await page.getByRole('menuitem', { name: 'Move to…' }).click();
    await page.getByRole('menuitem', { name: 'Day 1 · Lunch 12:00–13:00' }).click();
    await page.locator('[data-list^="block-"] [data-stop]', { hasText: 'Nishiki Market' }).waitFor();

    await page.reload();
    await page.locator('[data-list^="block-"] [data-stop]', { hasText: 'Nishiki Market' }).waitFor();
    await screenMatchesServer(page, device.token, tripId);
    const rows: any[] = (await server.api(device.token, 'GET', `/api/trips/${tripId}/places`)).data;
    expect(rows.map((r) => [r.place_name, r.day_number, r.container_kind]).sort()).toEqual([
      ['Fushimi Inari', 2, 'unscheduled'],
      ['Nishiki Market', 1, 'block'],
    ]);

    await screenshot(page, 'itinerary-phone');
    await page.setViewportSize({ width: 1280, height: 800 });
    await screenshot(page, 'itinerary-desktop');
    await page.goto(`${server.base}/trips`);
    await page.getByText('Kyoto').waitFor();
    await screenshot(page, 'trips-desktop');
    await page.setViewportSize({ width: 390, height: 844 });
    await screenshot(page, 'trips-phone');
    await context.close();
  });

  it('shortens a trip only after the dialog, moving stranded stops to the shortlist', async () => {
    const groups = (await server.api(device.token, 'GET', '/api/groups')).data;
    const trip = await server.api(device.token, 'POST', '/api/trips', {
      title: 'Osaka', start_date: '2026-06-01', end_date: '2026-06-05', group_id: groups[0].id,
    });
    const place = await server.api(device.token, 'POST', '/api/places', { name: 'Castle', lat: 34.687, lng: 135.526, group_id: groups[0].id });
    await server.api(device.token, 'POST', `/api/trips/${trip.id}/places`, { place_id: place.id, day_number: 4 });
    await server.api(device.token, 'POST', `/api/trips/${trip.id}/slots`, { day_number: 5, slot_type: 'dinner', start_time: '18:00', end_time: '20:00', order: 0 });
    const before = (await server.api(device.token, 'GET', `/api/trips/${trip.id}/places`)).data;

    const context = await newContext(browser, device);
    const page = await context.newPage();
    await page.goto(`${server.base}/trips/${trip.id}`);
    await page.waitForURL(`**/trips/${trip.id}/plan`);
    await page.getByRole('heading', { name: 'Day 5' }).waitFor();

    const shortenTo = async (end: string) => {
      await page.getByText('Trip menu').click();
      await page.getByRole('button', { name: 'Edit', exact: true }).click();
      await page.getByLabel('End').fill(end);
      await page.getByRole('button', { name: 'Save' }).click();
      await page.getByRole('heading', { name: 'Shorten the trip?' }).waitFor();
    };
    await shortenTo('2026-06-03');
    const dialog = page.locator('dialog[open]');
    expect(await dialog.getByRole('heading', { name: 'Day 4' }).count()).toBe(1);
    await dialog.getByText('Castle').waitFor();
    await dialog.getByText('1 time block').waitFor();
    await dialog.getByRole('button', { name: 'Keep the current dates' }).click();
    expect((await server.api(device.token, 'GET', `/api/trips/${trip.id}`)).end_date).toMatch(/^2026-06-05/);
    expect((await server.api(device.token, 'GET', `/api/trips/${trip.id}/places`)).data).toEqual(before);

    await shortenTo('2026-06-03');
    await page.getByRole('button', { name: 'Move to shortlist and change dates' }).click();
    await page.locator('[data-list="shortlist"] [data-stop]', { hasText: 'Castle' }).waitFor();
    expect(await page.getByRole('heading', { name: 'Day 4' }).count()).toBe(0);
    expect(await page.getByRole('heading', { name: 'Day 5' }).count()).toBe(0);
    const after = (await server.api(device.token, 'GET', `/api/trips/${trip.id}/places`)).data;
    expect(after.map((r: any) => [r.place_name, r.day_number])).toEqual([['Castle', 0]]);
    expect((await server.api(device.token, 'GET', `/api/trips/${trip.id}/slots`)).data).toEqual([]);
    await context.close();
  });
});

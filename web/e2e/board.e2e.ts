// The plan board in Chromium against the real server: a long trip, the stop
// menu, a mouse drag, narrow screens and the block dialogs.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { accessibilityViolations } from './axe';
import { ARTIFACTS, TestServer, launchBrowser, newContext, policyViolations, screenshot } from './server';

let server: TestServer;
let browser: Browser;
let device: Awaited<ReturnType<TestServer['pairDevice']>>;
let groupId = '';

beforeAll(async () => {
  server = new TestServer();
  await server.start();
  browser = await launchBrowser();
  device = await server.pairDevice('board');
  groupId = (await api('POST', '/api/groups', { name: 'Family' })).id;
});

afterAll(async () => {
  await browser?.close();
  await server?.stop();
  expect(policyViolations).toEqual([]);
});

const api = (method: string, path: string, body?: unknown) => server.api(device.token, method, path, body);

// A trip whose stops sit on the given days (0: the shortlist), in order.
async function seedTrip(title: string, days: number, stopDays: number[]): Promise<{ id: string; stops: string[] }> {
  const end = new Date(Date.UTC(2026, 6, days)).toISOString().slice(0, 10);
  const trip = await api('POST', '/api/trips', { title, start_date: '2026-07-01', end_date: end, group_id: groupId });
  const counts = new Map<number, number>();
  const orders = stopDays.map((d) => {
    const n = counts.get(d) ?? 0;
    counts.set(d, n + 1);
    return n;
  });
  const stops: string[] = [];
  for (let i = 0; i < stopDays.length; i += 20) {
    const batch = stopDays.slice(i, i + 20).map(async (day, j) => {
      const k = i + j;
      const place = await api('POST', '/api/places', { name: `Stop ${k + 1}`, lat: 35 + k / 1000, lng: 135.7 + k / 1000, group_id: groupId });
      const stop = await api('POST', `/api/trips/${trip.id}/places`, { place_id: place.id, day_number: day, order: orders[k] });
      return stop.id as string;
    });
    stops.push(...(await Promise.all(batch)));
  }
  return { id: trip.id, stops };
}

async function openPlan(page: Page, tripId: string): Promise<void> {
  await page.goto(`${server.base}/trips/${tripId}/plan`);
  await page.locator('#shortlist').waitFor();
}

// Every day rendered, as the day strip asks for them.
const revealAll = (page: Page, days: number) =>
  page.evaluate((n) => {
    for (let day = 1; day <= n; day++) dispatchEvent(new CustomEvent('wk:reveal-day', { detail: { day } }));
  }, days);

function listOf(row: { slot_id: string | null; day_number: number }): string {
  if (row.slot_id) return `block-${row.slot_id}`;
  return row.day_number === 0 ? 'shortlist' : `day-${row.day_number}`;
}

async function screenMatchesServer(page: Page, tripId: string): Promise<void> {
  const rows: any[] = (await api('GET', `/api/trips/${tripId}/places`)).data;
  const expected = new Map<string, string[]>();
  for (const r of [...rows].sort((a, b) => a.order - b.order)) expected.set(listOf(r), [...(expected.get(listOf(r)) ?? []), r.id]);
  const shown = await page.$$eval('[data-list]', (lists) =>
    lists.map((l) => [l.getAttribute('data-list'), [...l.querySelectorAll('[data-stop]')].map((s) => s.getAttribute('data-stop'))] as const),
  );
  expect(new Map(shown.filter(([, ids]) => ids.length > 0))).toEqual(expected);
}

const sideways = (page: Page) => page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);

describe('the plan board', () => {
  it('shows a 300-stop trip with few elements and moves a stop through the menu', async () => {
    // 20 days of 14 or 15 stops, and ten on the shortlist.
    const days = Array.from({ length: 300 }, (_, i) => (i < 10 ? 0 : 1 + (i % 20)));
    const trip = await seedTrip('Long summer', 20, days);
    const context = await newContext(browser, device);
    const page = await context.newPage();
    await openPlan(page, trip.id);
    await page.locator(`[data-stop="${trip.stops[0]}"]`).waitFor();
    expect(await page.evaluate(() => document.querySelectorAll('*').length)).toBeLessThan(3000);
    expect(await page.locator(`[data-stop="${trip.stops[0]}"]`).isVisible()).toBe(true);
    expect(await accessibilityViolations(page)).toEqual([]);
    // The page is long (stand-ins for days not drawn yet): its first screen only.
    await page.screenshot({ path: `${ARTIFACTS}board-long-phone.png` });

    // The second shortlist stop goes to the end of day 7.
    const moved = trip.stops[1];
    await page.locator(`[data-stop="${moved}"]`).getByRole('button', { name: /^Actions for/ }).click();
    const menu = page.getByRole('menu');
    expect(await accessibilityViolations(page)).toEqual([]);
    await menu.getByRole('menuitem', { name: 'Move to…' }).click();
    await menu.getByRole('menuitem', { name: 'Day 7 · Any time' }).click();
    await page.evaluate(() => dispatchEvent(new CustomEvent('wk:reveal-day', { detail: { day: 7 } })));
    await page.locator(`[data-list="day-7"] [data-stop="${moved}"]`).waitFor();
    const dayBefore = days.filter((d) => d === 7).length;
    const placed = async () => (await api('GET', `/api/trips/${trip.id}/places`)).data.find((r: { id: string }) => r.id === moved);
    await expect.poll(async () => [(await placed()).day_number, (await placed()).order]).toEqual([7, dayBefore]);

    await page.reload();
    await page.locator(`[data-stop="${trip.stops[0]}"]`).waitFor();
    await revealAll(page, 20);
    await screenMatchesServer(page, trip.id);
    await page.setViewportSize({ width: 1440, height: 900 });
    await page.evaluate(() => scrollTo(0, 0));
    await page.screenshot({ path: `${ARTIFACTS}board-long-desktop.png` });
    await context.close();
  });

  it('drags a stop from the shortlist to a day with the mouse', async () => {
    const trip = await seedTrip('Nara', 3, [0, 0, 2]);
    const context = await newContext(browser, device, 1440, 900);
    const page = await context.newPage();
    await openPlan(page, trip.id);
    const handle = page.locator(`[data-stop="${trip.stops[0]}"] .handle`);
    const from = (await handle.boundingBox())!;
    const to = (await page.locator('[data-list="day-2"]').boundingBox())!;
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(to.x + to.width / 2, to.y + to.height - 4, { steps: 12 });
    await page.locator('[data-list="day-2"] .placeholder').waitFor();
    // Not a full-page shot: that resizes the page under the pointer mid-drag.
    await page.screenshot({ path: `${ARTIFACTS}board-drag-desktop.png` });
    await page.mouse.up();
    await page.locator(`[data-list="day-2"] [data-stop="${trip.stops[0]}"]`).waitFor();
    await expect.poll(async () => (await api('GET', `/api/trips/${trip.id}/places`)).data.map((r: any) => [r.id, r.day_number, r.order]))
      .toEqual([[trip.stops[1], 0, 0], [trip.stops[2], 2, 0], [trip.stops[0], 2, 1]]);
    await page.reload();
    await page.locator(`[data-list="day-2"] [data-stop="${trip.stops[0]}"]`).waitFor();
    await screenMatchesServer(page, trip.id);

    // The leg into the dropped stop has its own menu.
    await page.getByRole('button', { name: /^Travel from Stop 3 to Stop 1/ }).click();
    await page.getByRole('menuitemradio', { name: 'Auto' }).waitFor();
    expect(await accessibilityViolations(page)).toEqual([]);
    await page.keyboard.press('Escape');
    expect(await page.getByRole('menu').count()).toBe(0);

    // Esc drops nothing.
    const box = (await page.locator(`[data-stop="${trip.stops[1]}"] .handle`).boundingBox())!;
    await page.mouse.move(box.x + 10, box.y + 10);
    await page.mouse.down();
    await page.mouse.move(to.x + 20, to.y + 20, { steps: 6 });
    await page.keyboard.press('Escape');
    await page.mouse.up();
    expect(await page.locator('.placeholder').count()).toBe(0);
    expect((await api('GET', `/api/trips/${trip.id}/places`)).data.find((r: any) => r.id === trip.stops[1]).day_number).toBe(0);
    await context.close();
  });

  it('drags by touch only after a long press, so a swipe over the handle still scrolls', async () => {
    const trip = await seedTrip('Nikko', 2, [0, 0]);
    const context = await newContext(browser, device);
    const page = await context.newPage();
    await openPlan(page, trip.id);
    const cdp = await context.newCDPSession(page);
    await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 1 });
    const touch = (type: 'touchStart' | 'touchMove' | 'touchEnd', x = 0, y = 0) =>
      cdp.send('Input.dispatchTouchEvent', { type, touchPoints: type === 'touchEnd' ? [] : [{ x, y }] });
    const handle = (await page.locator(`[data-stop="${trip.stops[0]}"] .handle`).boundingBox())!;
    const x = handle.x + handle.width / 2;
    const y = handle.y + handle.height / 2;
    const day1 = async () => (await page.locator('[data-list="day-1"]').boundingBox())!;

    // A quick swipe: no drag.
    await touch('touchStart', x, y);
    for (let i = 1; i <= 5; i++) await touch('touchMove', x, y + i * 20);
    await touch('touchEnd');
    expect(await page.locator('.placeholder').count()).toBe(0);

    // Held still for 250 ms, then moved: the stop follows the finger to day 1.
    await touch('touchStart', x, y);
    await page.waitForTimeout(400);
    await page.locator('.drag-follower').waitFor(); // the page's timer ran, however busy the machine
    const to = await day1();
    const steps = 8;
    for (let i = 1; i <= steps; i++) await touch('touchMove', x, y + ((to.y + to.height / 2 - y) * i) / steps);
    // Panels that finish loading late can shift the day: aim again at where it is now.
    await expect
      .poll(async () => {
        const now = await day1();
        await touch('touchMove', x, now.y + now.height / 2);
        return page.locator('[data-list="day-1"] .placeholder').count();
      })
      .toBe(1);
    await touch('touchEnd');
    await page.locator(`[data-list="day-1"] [data-stop="${trip.stops[0]}"]`).waitFor();
    await expect.poll(async () => (await api('GET', `/api/trips/${trip.id}/places`)).data.find((r: any) => r.id === trip.stops[0]).day_number).toBe(1);
    await context.close();
  });

  it('keeps long unbroken names inside a phone screen, here and on the new-trip form', async () => {
    const long = 'Ü'.repeat(200);
    const trip = await api('POST', '/api/trips', { title: long, start_date: '2026-08-01', end_date: '2026-08-02', group_id: groupId });
    const place = await api('POST', '/api/places', { name: long, lat: 35, lng: 135, group_id: groupId });
    await api('POST', `/api/trips/${trip.id}/places`, { place_id: place.id, day_number: 1, order: 0 });
    await api('PUT', `/api/trips/${trip.id}/places/${(await api('GET', `/api/trips/${trip.id}/places`)).data[0].id}`, { personal_notes: long });
    const context = await newContext(browser, device);
    const page = await context.newPage();
    await openPlan(page, trip.id);
    await page.locator('[data-stop]').waitFor();
    expect(await sideways(page)).toBeLessThanOrEqual(0);
    await screenshot(page, 'board-long-names-phone');
    await page.setViewportSize({ width: 360, height: 740 });
    expect(await sideways(page)).toBeLessThanOrEqual(0);
    await page.goto(`${server.base}/trips/new`);
    await page.getByLabel('Start').waitFor();
    expect(await sideways(page)).toBeLessThanOrEqual(0);
    await context.close();
  });

  it('works the stop menu by keyboard, and asks before deleting a block, then moves its stops to the day', async () => {
    const trip = await seedTrip('Kobe', 2, []);
    const slot = await api('POST', `/api/trips/${trip.id}/slots`, { day_number: 1, slot_type: 'dinner', start_time: '18:00', end_time: '20:00', order: 0 });
    const place = await api('POST', '/api/places', { name: 'Beef', lat: 34.69, lng: 135.19, group_id: groupId });
    await api('POST', `/api/trips/${trip.id}/slots/${slot.id}/places`, { place_id: place.id });
    const context = await newContext(browser, device, 1440, 900);
    const page = await context.newPage();
    await openPlan(page, trip.id);

    // The stop menu by keyboard: it opens on the first item, arrows skip what
    // cannot be done, Esc closes it and gives focus back.
    const actions = page.getByRole('button', { name: 'Actions for Beef' });
    await actions.focus();
    await page.keyboard.press('Enter');
    const focused = () => page.evaluate(() => document.activeElement?.textContent?.trim());
    expect(await focused()).toBe('Open');
    await page.keyboard.press('ArrowDown'); // past Move up and Move down: a lone stop
    expect(await focused()).toBe('Move to…');
    await page.keyboard.press('Escape');
    expect(await page.getByRole('menu').count()).toBe(0);
    expect(await actions.evaluate((el) => el === document.activeElement)).toBe(true);

    await page.getByRole('button', { name: 'Delete block Dinner 18:00–20:00' }).click();
    const dialog = page.locator('dialog[open]');
    await dialog.getByText("Its stops move to the day's unscheduled list.").waitFor();
    expect(await accessibilityViolations(page)).toEqual([]);
    expect((await api('GET', `/api/trips/${trip.id}/slots`)).data).toHaveLength(1);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    expect((await api('GET', `/api/trips/${trip.id}/slots`)).data).toHaveLength(1);

    await page.getByRole('button', { name: 'Delete block Dinner 18:00–20:00' }).click();
    await dialog.getByRole('button', { name: 'Delete' }).click();
    await page.locator('[data-list="day-1"] [data-stop]', { hasText: 'Beef' }).waitFor();
    expect((await api('GET', `/api/trips/${trip.id}/slots`)).data).toEqual([]);
    await screenshot(page, 'board-desktop');
    await context.close();
  });
});

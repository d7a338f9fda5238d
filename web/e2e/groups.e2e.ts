// Groups in Chromium against the real server: creating one, inviting a new
// person, two browsers chatting, the roster owner's changes and deletion.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { accessibilityViolations } from './axe';
import { TestServer, launchBrowser, newContext, policyViolations, screenshot } from './server';

let server: TestServer;
let browser: Browser;
let anna: Awaited<ReturnType<TestServer['pairDevice']>>;
let ben: { token: string; user: { id: string; name: string; role: string }; backend_name: string };
let groupId = '';
const GROUP = 'Road trip crew';
const contexts: BrowserContext[] = [];

const api = <T = any>(method: string, path: string, body?: unknown) => server.api<T>(anna.token, method, path, body);

beforeAll(async () => {
  server = new TestServer();
  await server.start();
  browser = await launchBrowser();
  anna = await server.pairDevice('anna');
  await api('PUT', '/api/admin/settings', { workspace_name: 'Home', custom_url: server.base });
});

afterAll(async () => {
  for (const c of contexts) await c.close();
  await browser?.close();
  await server?.stop();
  expect(policyViolations).toEqual([]);
});

async function open(device: object, path: string, width = 390, height = 844): Promise<Page> {
  const context = await newContext(browser, device, width, height);
  contexts.push(context);
  const page = await context.newPage();
  await page.goto(`${server.base}${path}`);
  return page;
}

// Pairs a device from an offer link the way the pairing screen does.
async function pairWith(link: string, deviceName: string): Promise<typeof ben> {
  const offer = JSON.parse(Buffer.from(link.split('#offer2=')[1], 'base64url').toString('utf8'));
  const res = await fetch(`${server.base}/api/pair`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ code: offer.code, device_name: deviceName }),
  });
  expect(res.status).toBe(201);
  const a = await res.json();
  return { token: a.device_token, user: a.user, backend_name: a.backend?.name ?? '' };
}

// Nothing may push the page sideways on the narrowest phones.
async function fitsNarrowPhone(page: Page): Promise<void> {
  const before = page.viewportSize()!;
  await page.setViewportSize({ width: 360, height: 780 });
  expect(await page.evaluate(() => document.documentElement.scrollWidth)).toBeLessThanOrEqual(360);
  await page.setViewportSize(before);
}

const roster = (page: Page) => page.locator('[data-member] strong').allTextContents();

describe('groups', () => {
  let annaPage: Page;

  it('an admin creates the first group and finds it listed as its owner', async () => {
    const page = await open(anna, '/groups');
    await page.getByText('No groups yet').waitFor();
    expect(await accessibilityViolations(page)).toEqual([]);

    await page.getByRole('button', { name: 'New group' }).first().click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('button', { name: 'Create group' }).click();
    await dialog.getByText('A name is required.').waitFor();
    await dialog.getByLabel('Group name').fill(`  ${GROUP} `);
    await dialog.getByRole('button', { name: 'Create group' }).click();
    await page.getByRole('heading', { level: 1, name: GROUP }).waitFor();
    groupId = decodeURIComponent(new URL(page.url()).pathname.split('/')[2]);
    expect((await api('GET', '/api/groups')).data.map((g: { id: string }) => g.id)).toEqual([groupId]);

    await page.getByRole('link', { name: 'Groups' }).first().click();
    const card = page.getByRole('link', { name: new RegExp(GROUP) });
    await card.waitFor();
    expect(await card.textContent()).toMatch(/1 member.*Owner/);
    expect(await accessibilityViolations(page)).toEqual([]);
    await screenshot(page, 'groups-phone');

    // The admins' view of every group names its creator.
    await page.getByRole('button', { name: 'All groups' }).click();
    await page.getByText(/Created by/).waitFor();
    expect(await page.getByRole('link', { name: new RegExp(GROUP) }).count()).toBe(1);
    annaPage = page;
  });

  it('invites someone new, and the two browsers chat within a poll', async () => {
    await api('POST', '/api/trips', { title: 'Coast road', destination: 'Hualien', start_date: '2026-07-01', end_date: '2026-07-04', group_id: groupId });
    const page = annaPage;
    await page.goto(`${server.base}/groups/${groupId}`);
    await page.getByRole('link', { name: /Coast road/ }).waitFor();

    await page.getByRole('button', { name: 'Invite someone new' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByLabel('Their name').fill('Ben');
    await dialog.getByRole('button', { name: 'Create invite link' }).click();
    const link = (await dialog.locator('.pairing-link .link').textContent())!;
    expect(link).toMatch(/\/pair#offer2=/);
    await page.locator('[data-member]', { hasText: 'Ben' }).waitFor();
    expect(await accessibilityViolations(page)).toEqual([]);
    await dialog.getByRole('button', { name: 'Close' }).first().click();
    ben = await pairWith(link, 'ben-laptop');
    for (let i = 1; i <= 30; i++) await api('POST', `/api/groups/${groupId}/messages`, { content: `Earlier note ${i}` });

    const benPage = await open(ben, `/groups/${groupId}`, 1440, 900);
    await benPage.getByRole('heading', { level: 1, name: GROUP }).waitFor();
    // Opened at the newest message.
    await benPage.locator('[data-message]', { hasText: 'Earlier note 30' }).waitFor();
    expect(await benPage.locator('[role=log]').evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight)).toBeLessThan(2);
    // A member sees the roster but cannot change it or delete the group.
    expect(await roster(benPage)).toEqual([expect.any(String), 'Ben']);
    expect(await benPage.getByRole('button', { name: /Remove|Delete group|Add member/ }).count()).toBe(0);

    await page.getByLabel('Message', { exact: true }).fill('Hello from Anna');
    await page.getByRole('button', { name: 'Send' }).click();
    await benPage.locator('[data-message]', { hasText: 'Hello from Anna' }).waitFor({ timeout: 20_000 });
    await benPage.getByLabel('Message', { exact: true }).fill('Hi Anna! 你好');
    await benPage.getByLabel('Message', { exact: true }).press('Control+Enter');
    await page.locator('[data-message]', { hasText: 'Hi Anna! 你好' }).waitFor({ timeout: 20_000 });

    // Each side sees its own messages set apart, with the author's name.
    expect(await page.locator('[data-message].mine').last().textContent()).toContain('Hello from Anna');
    expect(await benPage.locator('[data-message].mine').allTextContents()).toEqual([expect.stringContaining('Hi Anna!')]);
    expect(await page.locator('[data-message]:not(.mine)').allTextContents()).toEqual([expect.stringMatching(/^\s*Ben\s*Hi Anna!/)]);
    expect(await page.getByLabel('Message', { exact: true }).inputValue()).toBe('');

    expect(await accessibilityViolations(benPage)).toEqual([]);
    await fitsNarrowPhone(page);
    await screenshot(page, 'group-phone');
    await screenshot(benPage, 'group-desktop');

    // A member's list: the group without an owner's badge, and no way to make one.
    await benPage.getByRole('link', { name: 'Groups' }).first().click();
    const card = benPage.getByRole('link', { name: new RegExp(GROUP) });
    expect(await card.textContent()).toMatch(/2 members/);
    expect(await card.textContent()).not.toContain('Owner');
    expect(await benPage.getByRole('button', { name: /New group|All groups/ }).count()).toBe(0);
    expect(await accessibilityViolations(benPage)).toEqual([]);
    await screenshot(benPage, 'groups-desktop');
  });

  it('the roster owner adds a person from the directory and removes another', async () => {
    await api('POST', '/api/users', { email: 'cara@example.com', name: 'Cara', role: 'member' });
    const page = annaPage;
    await page.getByRole('button', { name: 'Add member' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByLabel('Find a person').fill('car');
    // People already on the roster are not offered.
    expect(await dialog.getByRole('button', { name: /^Add / }).evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')))).toEqual(['Add Cara']);
    await dialog.getByRole('button', { name: 'Add Cara' }).click();
    await page.locator('[data-member]', { hasText: 'Cara' }).waitFor();

    await page.getByRole('button', { name: 'Remove Ben' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Remove' }).click();
    await page.locator('[data-member]', { hasText: 'Ben' }).waitFor({ state: 'detached' });
    const members = (await api('GET', `/api/groups/${groupId}/members`)).data.map((m: { name: string }) => m.name);
    expect(members).toContain('Cara');
    expect(members).not.toContain('Ben');
  });

  it('deletes the group only once its name is typed', async () => {
    const page = annaPage;
    await page.getByRole('button', { name: 'Delete group' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('its albums').waitFor();
    await dialog.getByLabel("Type the group's name to confirm").fill('Road trip');
    await dialog.getByRole('button', { name: 'Delete group' }).click();
    await dialog.getByText("That is not the group's name.").waitFor();
    expect((await api('GET', '/api/groups')).data).toHaveLength(1);

    await dialog.getByLabel("Type the group's name to confirm").fill(GROUP);
    await dialog.getByRole('button', { name: 'Delete group' }).click();
    await page.waitForURL(/\/groups$/);
    await page.getByText('No groups yet').waitFor();
    expect((await api('GET', '/api/groups')).data).toEqual([]);
    expect((await api('GET', '/api/trips')).data).toEqual([]);
  });
});

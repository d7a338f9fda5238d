// Settings, the account and the owner's screen in Chromium against the real server.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { accessibilityViolations } from './axe';
import { TestServer, launchBrowser, newContext, policyViolations, screenshot } from './server';

let server: TestServer;
let browser: Browser;
let owner: BrowserContext;
let page: Page;
let token = '';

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

const api = <T = any>(method: string, path: string, body?: unknown) => server.api<T>(token, method, path, body);

async function shots(p: Page, name: string): Promise<void> {
  await p.setViewportSize({ width: 390, height: 844 });
  expect(await accessibilityViolations(p), name).toEqual([]);
  await screenshot(p, `${name}-phone`);
  await p.setViewportSize({ width: 360, height: 800 });
  expect(await p.evaluate(() => document.documentElement.scrollWidth), name).toBeLessThanOrEqual(360);
  await p.setViewportSize({ width: 1440, height: 900 });
  await screenshot(p, `${name}-desktop`);
  await p.setViewportSize({ width: 390, height: 844 });
}

async function pairAt(p: Page, link: string, deviceName: string): Promise<void> {
  await p.goto(link);
  await p.getByLabel('Device name').fill(deviceName);
  await p.getByRole('button', { name: 'Pair this device' }).click();
}

describe('the first owner', () => {
  it('is asked for a name at pairing, and the account shows it', async () => {
    owner = await newContext(browser);
    page = await owner.newPage();
    await pairAt(page, server.firstLink, 'Owner laptop');
    await page.getByRole('heading', { name: 'What should we call you?' }).waitFor();
    expect(await accessibilityViolations(page)).toEqual([]);
    await page.getByLabel('Your name').fill('  Olive Owner ');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.waitForURL('**/trips');
    token = JSON.parse((await page.evaluate(() => localStorage.getItem('wk.device')))!).token;
    expect((await api('GET', '/api/auth/me')).name).toBe('Olive Owner');

    await page.goto(`${server.base}/account`);
    await page.getByRole('heading', { name: 'Olive Owner', level: 1 }).waitFor();
    expect(await page.getByRole('button', { name: 'Add your name' }).count()).toBe(0);
    await page.getByText('Admin', { exact: true }).waitFor();
    await shots(page, 'account');
    // Offers need an address the new device can reach.
    await api('PUT', '/api/admin/settings', { workspace_name: 'Home', custom_url: server.base });
  });
});

describe('settings', () => {
  it('marks this device, pairs another through its link, and revoking it signs that browser out', async () => {
    await page.goto(`${server.base}/settings`);
    const devices = page.locator('section', { has: page.getByRole('heading', { name: 'Devices' }) });
    await devices.locator('li', { hasText: 'Owner laptop' }).getByText('This device').waitFor();
    await shots(page, 'settings');

    await devices.getByLabel('Name of the new device').fill('Tablet');
    await devices.getByRole('button', { name: 'Make a pairing link' }).click();
    await devices.getByText('valid 7 days, single use').waitFor();
    const link = (await devices.locator('.pairing-link .link').textContent())!.trim();
    expect(link).toMatch(/\/pair#offer2=/);

    const tablet = await newContext(browser);
    const other = await tablet.newPage();
    await pairAt(other, link, 'Tablet');
    await other.waitForURL('**/trips'); // named already: no question
    await other.getByRole('heading', { name: 'Trips' }).waitFor();

    await page.reload();
    const row = devices.locator('li', { hasText: 'Tablet' });
    await row.waitFor();
    expect(await row.getByText('This device').count()).toBe(0);
    await row.getByRole('button', { name: 'Revoke Tablet' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Revoke' }).click();
    await row.waitFor({ state: 'detached' });

    await other.goto(`${server.base}/trips`);
    await other.waitForURL('**/login?reason=revoked');
    expect(await other.evaluate(() => localStorage.getItem('wk.device'))).toBeNull();
    await tablet.close();
    // This browser is still paired.
    await devices.locator('li', { hasText: 'Owner laptop' }).waitFor();
  });

  it('shows a personal token once, and it works until replaced', async () => {
    await page.goto(`${server.base}/settings`);
    const section = page.locator('section', { has: page.getByRole('heading', { name: 'Personal API token' }) });
    // The token on screen once it is not the one shown before.
    const mint = async (previous?: string) => {
      await section.getByRole('button', { name: 'New token' }).click();
      await page.getByRole('dialog').getByRole('button', { name: 'New token' }).click();
      const code = previous ? section.locator('code', { hasNotText: previous }) : section.locator('code');
      await code.waitFor();
      return (await code.textContent())!.trim();
    };
    const first = await mint();
    expect(first).toMatch(/^wk_[0-9a-f]{64}$/);
    const me = (t: string) => fetch(`${server.base}/api/auth/me`, { headers: { Authorization: `Bearer ${t}` } }).then((r) => r.status);
    expect(await me(first)).toBe(200);
    const second = await mint(first);
    expect(second).not.toBe(first);
    expect(await me(first)).toBe(401);
    expect(await me(second)).toBe(200);

    await page.reload();
    await section.getByRole('button', { name: 'New token' }).waitFor();
    expect(await section.locator('code').count()).toBe(0);
  });
});

describe('the owner screen', () => {
  it('invites someone, and a user’s role and paid lookups stick', async () => {
    const group = await api('POST', '/api/groups', { name: 'Family' });
    await page.goto(`${server.base}/owner`);
    await page.getByRole('heading', { name: 'Owner & invites', level: 1 }).waitFor();
    await page.getByLabel('Their name').fill('Pat');
    await page.getByRole('button', { name: 'Make an invite link' }).click();
    await page.locator('.pairing-link .link').first().waitFor();
    await page.getByLabel('Family').check();
    await page.getByRole('button', { name: 'Add to groups' }).click();
    await expect.poll(async () => (await api('GET', `/api/groups/${group.id}/members`)).data.map((m: any) => m.name))
      .toContain('Pat');
    const pending = page.locator('section', { has: page.getByRole('heading', { name: 'Pending invites' }) });
    await pending.getByRole('button', { name: 'New link for Pat' }).waitFor();
    // On a roster now, Pat can only be deactivated, and the screen says why.
    await pending.getByRole('button', { name: 'Remove Pat' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Remove' }).click();
    await pending.getByText('They are already in a group or trip, so they cannot be removed. Deactivate them instead.').waitFor();

    const users = page.locator('section', { has: page.getByRole('heading', { name: 'Users', exact: true }) });
    const pat = users.locator('li', { hasText: 'Pat' });
    await pat.getByLabel('Role').selectOption('admin');
    await pat.getByLabel('Paid lookups').check();
    await expect.poll(async () => (await api('GET', '/api/users')).data.find((u: any) => u.name === 'Pat'))
      .toMatchObject({ role: 'admin', allow_paid_api: true, has_joined: false });

    // The own row cannot be demoted or deactivated.
    const self = users.locator('li', { hasText: 'Olive Owner' });
    expect(await self.getByLabel('Role').isDisabled()).toBe(true);
    expect(await self.getByLabel('Active').isDisabled()).toBe(true);

    await page.reload();
    await pat.getByLabel('Role').waitFor();
    expect(await pat.getByLabel('Role').inputValue()).toBe('admin');
    expect(await pat.getByLabel('Paid lookups').isChecked()).toBe(true);
    // The hub is out of reach, so no newer version is known.
    const updates = page.locator('section', { has: page.getByRole('heading', { name: 'Updates' }) });
    await updates.getByRole('button', { name: 'Update now' }).click();
    await updates.getByText('Already up to date.').waitFor();
    await shots(page, 'owner');
  });

  it('tells a member it is not for their role', async () => {
    const member = await api('POST', '/api/users', { email: 'mo@example.org', name: 'Mo', role: 'member' });
    const offer = await api('POST', '/api/pairing/offer', { name: 'Mo phone', user_id: member.id });
    const context = await newContext(browser);
    const p = await context.newPage();
    await pairAt(p, offer.url2, 'Mo phone');
    await p.waitForURL('**/trips');
    await p.goto(`${server.base}/owner`);
    await p.getByText('This page is for admins and sharers.', { exact: false }).waitFor();
    expect(await accessibilityViolations(p)).toEqual([]);
    await context.close();
    await owner.close();
  });
});

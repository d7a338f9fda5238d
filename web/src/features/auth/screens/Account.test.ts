// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import { lang, setLang } from '../../../lib/i18n/index.svelte';
import { auth } from '../../../lib/auth.svelte';
import { TOKEN, resetScreens, setUpScreens, signIn, stubServer, type Call } from '../../../test/screen';
import Account from './Account.svelte';

let calls: Call[];

beforeAll(setUpScreens);
beforeEach(() => {
  resetScreens('/account');
  signIn('member', 'd1');
  calls = stubServer({
    'GET /api/preferences': { body: { lang: 'en', default_group_id: 'g1', map_tile_url: 'https://tiles.example.org/{z}/{x}/{y}.png' } },
    'PUT /api/preferences': { body: {} },
    'DELETE /api/devices/d1': { status: 204 },
  });
  render(Account);
});
afterEach(() => setLang('en', false));

describe('the account screen', () => {
  it('names the user, the workspace and this device', () => {
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Mei');
    expect(screen.getByText('Home · Test phone')).toBeTruthy();
  });

  it('is headed Account for a user without a name', async () => {
    auth.me = { ...auth.device!.user, name: '' };
    auth.device = { ...auth.device!, user: { ...auth.device!.user, name: '' } };
    await tick();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Account');
  });

  it('changes the language and stores it without losing the other preferences', async () => {
    await fireEvent.change(screen.getByLabelText('Language'), { target: { value: 'zh-TW' } });
    await vi.waitFor(() => expect(calls.some((c) => c.method === 'PUT')).toBe(true));
    expect(lang()).toBe('zh-TW');
    expect(localStorage.getItem('wk.lang')).toBe('zh-TW');
    expect(calls.find((c) => c.method === 'PUT')?.body).toEqual({
      lang: 'zh-TW', default_group_id: 'g1', map_tile_url: 'https://tiles.example.org/{z}/{x}/{y}.png',
    });
  });

  it('signs this device out: revokes it on the server, forgets the token and goes to the login screen', async () => {
    await fireEvent.click(screen.getByRole('button', { name: 'Sign out this device' }));
    await vi.waitFor(() => expect(location.pathname).toBe('/login'));
    expect(calls.map((c) => [c.method, c.path, c.auth])).toEqual([['DELETE', '/api/devices/d1', `Bearer ${TOKEN}`]]);
    expect(localStorage.getItem('wk.device')).toBeNull();
  });
});

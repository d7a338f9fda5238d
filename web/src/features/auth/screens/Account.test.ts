// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { setLang } from '../../../lib/i18n/index.svelte';
import { auth } from '../../../lib/auth.svelte';
import { TOKEN, resetScreens, setUpScreens, signIn, stubServer, type Call, type Routes } from '../../../test/screen';
import Account from './Account.svelte';

let calls: Call[];
const me = (over: Record<string, unknown> = {}) => ({
  id: 'u1', name: 'Mei', email: 'mei@example.org', role: 'member', allow_paid_api: false, created_at: '2026-01-02T00:00:00Z', ...over,
});

function open(routes: Routes = {}) {
  calls = stubServer({
    'GET /api/auth/me': { body: me() },
    'GET /api/groups': { body: { data: [{ id: 'g1', name: 'Family' }] } },
    'DELETE /api/devices/d1': { status: 204 },
    ...routes,
  });
  render(Account);
}

const heading = () => screen.getByRole('heading', { level: 1 }).textContent;

beforeAll(setUpScreens);
beforeEach(() => {
  resetScreens('/account');
  signIn('member', 'd1');
});
afterEach(() => setLang('en', false));

describe('the account screen', () => {
  it('shows who this is, their groups and this device', async () => {
    open();
    await screen.findByText('Family');
    expect(heading()).toBe('Mei');
    expect(screen.getByText('Test phone')).toBeTruthy();
    expect(screen.getByText('Not allowed')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Add your name' })).toBeNull();
  });

  it.each([
    ['an e-mail address stands in for a missing name', { name: '' }, 'mei@example.org'],
    ['a placeholder address does not', { name: '', email: 'pending@wanderkin.invalid' }, 'Your account'],
    ['nor does nothing', { name: '  ', email: '' }, 'Your account'],
  ])('%s', async (_, over, want) => {
    open({ 'GET /api/auth/me': { body: me(over) } });
    await vi.waitFor(() => expect(heading()).toBe(want));
    expect(screen.getByRole('button', { name: 'Add your name' })).toBeTruthy();
  });

  it('adds a name, refusing a blank one without asking the server', async () => {
    open({
      'GET /api/auth/me': { body: me({ name: '' }) },
      'PUT /api/auth/me': (call) => ({ body: me({ name: (call.body as { name: string }).name }) }),
    });
    await fireEvent.click(await screen.findByRole('button', { name: 'Add your name' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(screen.getByText('Enter a name.')).toBeTruthy();
    expect(calls.some((c) => c.method === 'PUT')).toBe(false);

    await fireEvent.input(screen.getByLabelText('What should we call you?'), { target: { value: '  Mei Lin ' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await vi.waitFor(() => expect(heading()).toBe('Mei Lin'));
    expect(calls.find((c) => c.method === 'PUT')?.body).toEqual({ name: 'Mei Lin' });
    expect(JSON.parse(localStorage.getItem('wk.device')!).user.name).toBe('Mei Lin');
    expect(screen.queryByRole('button', { name: 'Add your name' })).toBeNull();
  });

  it('signs this device out: revokes it on the server, forgets the token and goes to the login screen', async () => {
    open();
    await fireEvent.click(screen.getByRole('button', { name: 'Sign out this device' }));
    await vi.waitFor(() => expect(location.pathname).toBe('/login'));
    expect(calls.filter((c) => c.method !== 'GET').map((c) => [c.method, c.path, c.auth])).toEqual([
      ['DELETE', '/api/devices/d1', `Bearer ${TOKEN}`],
    ]);
    expect(localStorage.getItem('wk.device')).toBeNull();
    expect(auth.device).toBeNull();
  });
});

// @vitest-environment jsdom
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { resetScreens, setUpScreens, signIn, stubServer, type Call } from '../../../test/screen';
import Settings from './Settings.svelte';

let calls: Call[];
const device = (id: string, user_id: string, name: string, kind = 'user') => ({ id, user_id, name, kind, created_at: `2026-01-0${id.length}T00:00:00Z` });

function open(role: string) {
  signIn(role, 'd1');
  calls = stubServer({
    'GET /api/preferences': { body: {} },
    'GET /api/groups': { body: { data: [] } },
    'GET /api/update-status': { body: { current_version: '1.0.0', latest_version: '1.0.0', update_available: false } },
    'GET /api/devices': {
      body: [device('d1', 'u1', 'Test phone'), device('d22', 'u1', 'Laptop'), device('d333', 'u2', 'Bob tablet'), device('m1', 'u1', 'Claude', 'mcp')],
    },
    'GET /api/users': {
      body: { data: [{ id: 'u1', name: 'Mei', email: 'mei@example.org', is_active: true }, { id: 'u2', name: '', email: 'bob@example.org', is_active: true }] },
    },
    'DELETE /api/devices/d1': { status: 204 },
  });
  render(Settings);
}

const devicesSection = () => within(screen.getByRole('region', { name: 'Devices' }));

beforeAll(setUpScreens);
beforeEach(() => resetScreens('/settings'));

describe('the settings screen', () => {
  it('shows an admin everyone\'s devices by user, theirs first, this one marked, AI connections apart', async () => {
    open('admin');
    await screen.findByText('Bob tablet');
    const headings = devicesSection().getAllByRole('heading', { level: 3 }).map((h) => h.textContent);
    expect(headings).toEqual(['Your devices', 'bob@example.org', 'Add a device']);
    const mine = devicesSection().getByText('Test phone').closest('li')!;
    expect(within(mine).getByText('This device')).toBeTruthy();
    expect(devicesSection().getAllByText('This device')).toHaveLength(1);
    expect(devicesSection().queryByText('Claude')).toBeNull();
    expect(within(screen.getByRole('region', { name: 'AI connections' })).getByText('Claude')).toBeTruthy();
    // Admins may make the link for someone else.
    expect(devicesSection().getByLabelText('For')).toBeTruthy();
  });

  it('revoking this device signs this browser out', async () => {
    open('member');
    await fireEvent.click(await screen.findByRole('button', { name: 'Revoke Test phone' }));
    await fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Revoke' }));
    await vi.waitFor(() => expect(location.pathname).toBe('/login'));
    expect(calls.filter((c) => c.method === 'DELETE').map((c) => c.path)).toEqual(['/api/devices/d1']);
    expect(localStorage.getItem('wk.device')).toBeNull();
    expect(calls.some((c) => c.path === '/api/users')).toBe(false);
  });
});

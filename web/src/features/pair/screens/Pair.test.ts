// @vitest-environment jsdom
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { resetScreens, setUpScreens, stubServer, type Call, type Reply } from '../../../test/screen';
import { encodeOffer, offerLink, type Offer } from '../offer';
import Pair from './Pair.svelte';

const TOKEN = 'wkd_' + 'b'.repeat(64);
const offerFor = (changes: Partial<Offer> = {}): Offer => ({
  v: 2, name: 'Home', base_url: location.origin, code: 'abc123', expires_at: '2099-01-01T00:00:00Z', ...changes,
});

function openLink(offer: Offer): void {
  history.replaceState(null, '', `/pair#offer2=${encodeOffer(offer)}`);
  render(Pair);
}

function serverAnswering(pair: Reply): Call[] {
  return stubServer({
    'POST /api/pair': pair,
    'GET /api/auth/me': { body: { id: 'u1', name: 'Mei', role: 'member' } },
    'GET /api/devices': {
      body: [
        { id: 'old', user_id: 'u1', name: 'Test phone', kind: 'user', created_at: '2025-01-01T00:00:00Z' },
        { id: 'new', user_id: 'u1', name: 'Test phone', kind: 'user', created_at: '2026-01-01T00:00:00Z' },
        { id: 'bot', user_id: 'u1', name: 'Test phone', kind: 'mcp', created_at: '2026-02-01T00:00:00Z' },
      ],
    },
  });
}

async function submit(name = 'Test phone'): Promise<void> {
  await fireEvent.input(await screen.findByLabelText('Device name'), { target: { value: name } });
  await fireEvent.click(screen.getByRole('button', { name: 'Pair this device' }));
}

const pairCalls = (calls: Call[]) => calls.filter((c) => c.path === '/api/pair').map((c) => c.body as Record<string, string>);

beforeAll(setUpScreens);
beforeEach(() => resetScreens());

describe('the pairing screen', () => {
  it.each([
    ['saves the name a newcomer gives', 'save'],
    ['lets a newcomer skip it', 'skip'],
  ])('asks a nameless newcomer what to call them: %s, then goes on', async (_, choice) => {
    sessionStorage.setItem('wk.returnTo', '/trips/t1/plan');
    const calls = stubServer({
      'POST /api/pair': { status: 201, body: { device_token: TOKEN, user: { id: 'u1', name: '', role: 'admin' }, backend: { name: 'Home' } } },
      'GET /api/auth/me': { body: { id: 'u1', name: '', role: 'admin' } },
      'GET /api/devices': { body: [] },
      'PUT /api/auth/me': (call) => ({ body: { id: 'u1', name: (call.body as { name: string }).name, role: 'admin' } }),
    });
    openLink(offerFor());
    await submit();
    await screen.findByRole('heading', { level: 1, name: 'What should we call you?' });
    expect(location.pathname).toBe('/pair');
    if (choice === 'save') {
      await fireEvent.input(screen.getByLabelText('Your name'), { target: { value: ' Ann ' } });
      await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    } else {
      await fireEvent.click(screen.getByRole('button', { name: 'Skip' }));
    }
    await vi.waitFor(() => expect(location.pathname).toBe('/trips/t1/plan'));
    const renames = calls.filter((c) => c.method === 'PUT').map((c) => c.body);
    expect(renames).toEqual(choice === 'save' ? [{ name: 'Ann' }] : []);
    expect(JSON.parse(localStorage.getItem('wk.device')!).user.name).toBe(choice === 'save' ? 'Ann' : '');
  });

  it('lands a trip share link\'s invitee on that trip', async () => {
    sessionStorage.setItem('wk.returnTo', '/account');
    serverAnswering({ status: 201, body: { device_token: TOKEN, user: { id: 'u1', name: 'Mei', role: 'member' }, backend: { name: 'Home' }, trip_id: 't 9' } });
    openLink(offerFor());
    await submit();
    await vi.waitFor(() => expect(location.pathname).toBe('/trips/t%209/plan'));
    expect(sessionStorage.getItem('wk.returnTo')).toBeNull();
  });

  it('pairs with a fresh key, stores the token and this device, and returns to where the visitor was going', async () => {
    sessionStorage.setItem('wk.returnTo', '/trips/t1/plan');
    const calls = serverAnswering({ status: 201, body: { device_token: TOKEN, user: { id: 'u1', name: 'Mei', role: 'member' }, backend: { name: 'Home' } } });
    openLink(offerFor());
    expect((await screen.findByRole('heading', { level: 1 })).textContent).toBe('Join Home');
    await submit();

    await vi.waitFor(() => expect(location.pathname).toBe('/trips/t1/plan'));
    const [sent] = pairCalls(calls);
    expect(sent).toMatchObject({ code: 'abc123', device_name: 'Test phone' });
    expect(sent.idempotency_key).toMatch(/^[0-9a-f]{64}$/);
    const stored = JSON.parse(localStorage.getItem('wk.device') ?? '{}');
    expect(stored).toMatchObject({ token: TOKEN, backend_name: 'Home', device_name: 'Test phone', device_id: 'new' });
    expect(localStorage.getItem('wk.pendingPair')).toBeNull();
    expect(location.hash).toBe('');
    expect(calls.filter((c) => c.path !== '/api/pair').map((c) => c.auth)).toEqual([`Bearer ${TOKEN}`, `Bearer ${TOKEN}`]);
  });

  it.each([
    [400, 'This link is invalid, expired or already used.', false],
    [429, 'Too many tries, wait a minute', false],
    [403, 'pairing is switched off', true],
  ])('a %i answer shows "%s" and keeps the key for a retry', async (status, text, retry) => {
    const calls = serverAnswering({ status, body: { error: 'pairing is switched off', code: `HTTP_${status}` } });
    openLink(offerFor());
    await submit();
    expect((await screen.findByRole('alert')).textContent).toBe(text);
    expect(!!screen.queryByRole('button', { name: 'Retry' })).toBe(retry);
    expect(localStorage.getItem('wk.device')).toBeNull();

    await fireEvent.click(screen.getByRole('button', { name: 'Pair this device' }));
    await vi.waitFor(() => expect(pairCalls(calls)).toHaveLength(2));
    const [first, second] = pairCalls(calls);
    expect(second.idempotency_key).toBe(first.idempotency_key);
  });

  it('does not call the server for an expired link, and sends a link for another address there', async () => {
    const calls = serverAnswering({ status: 500 });
    openLink(offerFor({ expires_at: '2001-01-01T00:00:00Z' }));
    expect((await screen.findByRole('alert')).textContent).toBe('This link has expired. Ask for a new one.');
    expect(screen.queryByRole('button', { name: 'Pair this device' })).toBeNull();
    document.body.innerHTML = '';

    const elsewhere = offerFor({ base_url: 'https://trips.example.org' });
    openLink(elsewhere);
    const link = await screen.findByRole('link', { name: 'Continue at trips.example.org' });
    expect(link.getAttribute('href')).toBe(offerLink(elsewhere));
    await fireEvent.click(screen.getByRole('button', { name: 'Pair on this address' }));
    expect(screen.getByLabelText('Device name')).toBeTruthy();
    expect(calls).toEqual([]);
  });
});

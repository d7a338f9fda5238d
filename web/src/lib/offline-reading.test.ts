// @vitest-environment jsdom
import 'fake-indexeddb/auto';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, screen, waitFor } from '@testing-library/svelte';
import { ApiError, hooks } from './api';
import { auth, signOut } from './auth.svelte';
import { connectivity, initConnectivity } from './connectivity.svelte';
import { offlineFailure } from './load.svelte';
import { keptStore } from './offline-store';
import { resetScreens, setUpScreens, signIn, stubServer, type Routes } from '../test/screen';
import LoadProbe from '../test/LoadProbe.svelte';

const text = (id: string) => screen.getByTestId(id).textContent;

function serverDown(): void {
  vi.stubGlobal('fetch', async () => {
    throw new TypeError('Failed to fetch');
  });
}

// Waits until the loader has written its answer, which it does without waiting.
async function keptFor(key: string) {
  let kept: Awaited<ReturnType<typeof keptStore.get>>;
  await waitFor(async () => {
    kept = await keptStore.get('u1', key);
    expect(kept).toBeDefined();
  });
  return kept!;
}

beforeAll(async () => {
  await setUpScreens();
  initConnectivity();
});

beforeEach(async () => {
  resetScreens('/trips');
  connectivity.online = true;
  hooks.onNetwork(true);
  await keptStore.clear();
  signIn();
});

describe('which failures fall back to kept data', () => {
  it.each([
    ['no connection', new ApiError(0, 'NETWORK', 'x'), true, true],
    ['no answer in time', new ApiError(0, 'TIMEOUT', 'x'), true, true],
    ["the server's refusal, even with the browser offline", new ApiError(403, 'HTTP_403', 'x'), false, false],
    ["the server's failure", new ApiError(500, 'HTTP_500', 'x'), true, false],
    ['any other error while down', new TypeError('x'), false, true],
    ['any other error while up', new TypeError('x'), true, false],
  ])('%s', (_, err, up, expected) => {
    expect(offlineFailure(err, up)).toBe(expected);
  });
});

describe('a screen with a key, offline', () => {
  it('is shown as last kept, with its age, when a load finds no connection', async () => {
    stubServer({ 'GET /api/thing': { body: { name: 'Kyoto' } } });
    const online = render(LoadProbe, { path: '/api/thing', key: 'thing' });
    await waitFor(() => expect(text('name')).toBe('Kyoto'));
    expect(text('age')).toBe('fresh');
    const kept = await keptFor('thing');
    online.unmount();

    serverDown();
    render(LoadProbe, { path: '/api/thing', key: 'thing' });
    await waitFor(() => expect(text('status')).toBe('ready'));
    expect(text('name')).toBe('Kyoto');
    expect(text('age')).toBe(`stale ${kept.savedAt}`);
  });

  it.each([
    ['with a key, never loaded here', 'never', 'Not available offline. Open it once with a connection to keep it on this device.'],
    ['without a key', undefined, 'Could not reach the server.'],
  ])('%s: says so instead of showing data', async (_, key, message) => {
    serverDown();
    render(LoadProbe, { path: '/api/thing', key });
    await waitFor(() => expect(text('status')).toBe('error'));
    expect(text('error')).toBe(message);
  });

  it("never shows another user's kept data", async () => {
    await keptStore.put('u9', 'thing', { name: 'Not yours' });
    serverDown();
    render(LoadProbe, { path: '/api/thing', key: 'thing' });
    await waitFor(() => expect(text('status')).toBe('error'));
    expect(text('name')).toBe('');
  });

  it("shows the server's answer to a failed load, not the kept copy", async () => {
    await keptStore.put('u1', 'thing', { name: 'Kyoto' });
    stubServer({ 'GET /api/thing': { status: 403, body: { error: 'no access to this trip', code: 'HTTP_403' } } });
    render(LoadProbe, { path: '/api/thing', key: 'thing' });
    await waitFor(() => expect(text('status')).toBe('error'));
    expect(text('error')).toBe('no access to this trip');
  });
});

describe('when the connection returns', () => {
  it('each mounted screen loads again once, by itself, and a left one does not', async () => {
    await keptStore.put('u1', 'thing', { name: 'Kyoto' });
    serverDown();
    const probe = render(LoadProbe, { path: '/api/thing', key: 'thing' });
    await waitFor(() => expect(text('age')).toMatch(/^stale/));

    const routes: Routes = { 'GET /health': { body: {} }, 'GET /api/thing': { body: { name: 'Osaka' } } };
    const calls = stubServer(routes);
    const loads = () => calls.filter((c) => c.path === '/api/thing').length;
    // The browser goes offline and back; /health says the server answers again.
    dispatchEvent(new Event('offline'));
    dispatchEvent(new Event('online'));
    await waitFor(() => expect(text('name')).toBe('Osaka'));
    expect(text('age')).toBe('fresh');
    expect(loads()).toBe(1);

    // Already up: an answer that arrives changes nothing.
    hooks.onNetwork(true);
    expect(loads()).toBe(1);
    hooks.onNetwork(false);
    hooks.onNetwork(true);
    await waitFor(() => expect(loads()).toBe(2));

    probe.unmount();
    hooks.onNetwork(false);
    hooks.onNetwork(true);
    await new Promise((r) => setTimeout(r, 20));
    expect(loads()).toBe(2);
  });
});

describe('signing out', () => {
  it.each([['revoked' as const], [undefined]])('forgets what this device kept (%s)', async (reason) => {
    stubServer({ 'DELETE /api/devices/d1': { status: 204 } });
    await keptStore.put('u1', 'trips', [1]);
    await signOut(reason);
    expect(auth.device).toBeNull();
    expect(await keptStore.get('u1', 'trips')).toBeUndefined();
  });
});

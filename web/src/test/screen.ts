// What a screen test needs around a screen: a stand-in server behind the real
// API client, the router, English texts and a clean local storage.
import { vi } from 'vitest';
import { configureApi } from '../lib/api';
import { setLang } from '../lib/i18n/index.svelte';
import { auth, initAuth } from '../lib/auth.svelte';
import { navigate, startRouter } from '../lib/router.svelte';

export interface Call {
  method: string;
  path: string;
  auth: string;
  body: unknown;
}

export interface Reply {
  status?: number;
  body?: unknown;
}

// "METHOD /path?query" → the answer, fixed or made from the call.
export type Routes = Record<string, Reply | ((call: Call) => Reply)>;

// Answers the client's requests from `routes` (a 404 for anything else) and
// records every call. The table may be changed between steps of a test.
export function stubServer(routes: Routes): Call[] {
  const calls: Call[] = [];
  vi.stubGlobal('fetch', async (input: string, init: RequestInit = {}) => {
    const url = new URL(input, location.origin);
    const headers = (init.headers ?? {}) as Record<string, string>;
    const call: Call = {
      method: init.method ?? 'GET',
      path: url.pathname + url.search,
      auth: headers.Authorization ?? '',
      body: typeof init.body === 'string' ? JSON.parse(init.body) : undefined,
    };
    calls.push(call);
    const route = routes[`${call.method} ${call.path}`];
    const reply = typeof route === 'function' ? route(call) : route ?? { status: 404, body: { error: 'not found', code: 'HTTP_404' } };
    const status = reply.status ?? 200;
    return new Response(status === 204 ? null : JSON.stringify(reply.body ?? {}), {
      status,
      headers: { 'Content-Type': 'application/json' },
    });
  });
  return calls;
}

// Run once per test file: English texts, the device token wired into the API
// client as at start-up, no retry pause, and a router with no screens of its
// own, so a test reads where a screen went from the address.
export async function setUpScreens(): Promise<void> {
  await setLang('en', false);
  initAuth((url) => navigate(url, true));
  configureApi({ retryDelayMs: 0 });
  startRouter([], () => import('../screens/NotFound.svelte'), () => true);
}

export function resetScreens(path = '/'): void {
  localStorage.clear();
  auth.device = null;
  auth.me = null;
  sessionStorage.clear();
  history.replaceState(null, '', path);
  vi.unstubAllGlobals();
}

export const TOKEN = 'wkd_' + 'a'.repeat(64);

// Signs this browser in as a paired device, the way a stored pairing does.
export function signIn(role = 'admin', deviceId = 'd1'): void {
  localStorage.setItem('wk.device', JSON.stringify({
    token: TOKEN, user: { id: 'u1', name: 'Mei', role }, backend_name: 'Home', device_name: 'Test phone',
    paired_at: '2026-01-01T00:00:00Z', device_id: deviceId,
  }));
  auth.me = null;
  initAuth((url) => navigate(url, true));
}

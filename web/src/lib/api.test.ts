// The API client against a real HTTP server on loopback.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { createServer, type Server } from 'node:http';
import { ApiError, configureApi, request } from './api';

let server: Server;
let port = 0;
const seen: { method: string; url: string; auth: string; body: string }[] = [];
const hits = new Map<string, number>();

type Reply = { status: number; body?: string; delayMs?: number };
const routes: Record<string, Reply | ((n: number) => Reply)> = {
  'GET /api/trips?limit=50&page=1': { status: 200, body: '{"data":[],"total":0,"page":1,"limit":50}' },
  'DELETE /api/devices/d1': { status: 204 },
  'GET /api/trips/x': { status: 404, body: '{"error":"trip not found","code":"HTTP_404"}' },
  'GET /api/nocode': { status: 403, body: '{"error":"admin only"}' },
  'GET /api/plain': { status: 502, body: 'bad gateway' },
  'PUT /api/trips/t1': { status: 409, body: '{"error":"the new dates remove days that have something planned on them","code":"STOPS_OUTSIDE_TRIP","days":3,"stops":[{"id":"s"}],"blocks":1}' },
  'GET /api/auth/me': { status: 401, body: '{"error":"unauthorized","code":"UNAUTHORIZED"}' },
  'GET /api/slow': { status: 200, body: '{}', delayMs: 500 },
  'GET /api/flaky': (n) => (n === 1 ? { status: 503, body: '{"error":"busy"}' } : { status: 200, body: '{"ok":true}' }),
  'POST /api/flaky-post': { status: 503, body: '{"error":"busy"}' },
};

beforeAll(async () => {
  server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      const key = `${req.method} ${req.url}`;
      seen.push({ method: req.method!, url: req.url!, auth: req.headers.authorization ?? '', body });
      hits.set(key, (hits.get(key) ?? 0) + 1);
      const route = routes[key];
      const reply = typeof route === 'function' ? route(hits.get(key)!) : route ?? { status: 404, body: '{"error":"nope","code":"HTTP_404"}' };
      setTimeout(() => {
        res.writeHead(reply.status, { 'Content-Type': 'application/json' });
        res.end(reply.body ?? '');
      }, reply.delayMs ?? 0);
    });
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  port = (server.address() as { port: number }).port;
});

afterAll(() => server.close());

let revoked = 0;
const network: boolean[] = [];
let token: string | null = 'wkd_' + 'a'.repeat(64);
configureApi({
  token: () => token,
  onRevoked: () => revoked++,
  onNetwork: (up) => network.push(up),
  retryDelayMs: 10,
});
afterEach(() => {
  configureApi({ baseURL: `http://127.0.0.1:${port}` });
  revoked = 0;
  network.length = 0;
  seen.length = 0;
  hits.clear();
  token = 'wkd_' + 'a'.repeat(64);
});
beforeAll(() => configureApi({ baseURL: `http://127.0.0.1:${port}` }));

async function failure(p: Promise<unknown>): Promise<ApiError> {
  try {
    await p;
  } catch (err) {
    expect(err).toBeInstanceOf(ApiError);
    return err as ApiError;
  }
  throw new Error('expected a failure');
}

describe('api client', () => {
  it('sends the token and reads JSON and 204 answers', async () => {
    expect(await request('GET', '/api/trips', { query: { limit: 50, page: 1 } })).toEqual({ data: [], total: 0, page: 1, limit: 50 });
    expect(await request('DELETE', '/api/devices/d1')).toBeUndefined();
    expect(seen.map((s) => s.auth)).toEqual([`Bearer ${token}`, `Bearer ${token}`]);
    expect(network).toEqual([true, true]);
  });

  it('turns error answers into ApiError with the code and keeps the body', async () => {
    const cases: [Promise<unknown>, number, string, string][] = [
      [request('GET', '/api/trips/x'), 404, 'HTTP_404', 'trip not found'],
      [request('GET', '/api/nocode'), 403, 'HTTP_403', 'admin only'],
      [request('GET', '/api/plain', { retry: false }), 502, 'HTTP_502', ''],
      [request('PUT', '/api/trips/t1', { body: { end_date: '2026-01-03' } }), 409, 'STOPS_OUTSIDE_TRIP', 'the new dates remove days that have something planned on them'],
    ];
    for (const [p, status, code, message] of cases) {
      const err = await failure(p);
      expect([err.status, err.code]).toEqual([status, code]);
      if (message) expect(err.message).toBe(message);
    }
    const shorten = await failure(request('PUT', '/api/trips/t1', { body: {} }));
    expect(shorten.body).toMatchObject({ days: 3, blocks: 1, stops: [{ id: 's' }] });
    expect(JSON.parse(seen.find((s) => s.method === 'PUT')!.body)).toEqual({ end_date: '2026-01-03' });
  });

  it('signs out on a 401 only when a token was sent', async () => {
    expect((await failure(request('GET', '/api/auth/me'))).code).toBe('UNAUTHORIZED');
    expect(revoked).toBe(1);
    token = null;
    await failure(request('GET', '/api/auth/me'));
    expect(revoked).toBe(1);
    expect(seen[1].auth).toBe('');
  });

  it('retries a failed GET once, never a change', async () => {
    expect(await request('GET', '/api/flaky')).toEqual({ ok: true });
    expect(hits.get('GET /api/flaky')).toBe(2);
    expect((await failure(request('POST', '/api/flaky-post', { body: {} }))).status).toBe(503);
    expect(hits.get('POST /api/flaky-post')).toBe(1);
  });

  it('reports a refused connection and a time-out', async () => {
    configureApi({ baseURL: 'http://127.0.0.1:1' });
    const down = await failure(request('GET', '/api/trips', { retry: false }));
    expect([down.status, down.code]).toEqual([0, 'NETWORK']);
    expect(network).toEqual([false]);
    configureApi({ baseURL: `http://127.0.0.1:${port}` });
    const slow = await failure(request('GET', '/api/slow', { timeoutMs: 100, retry: false }));
    expect([slow.status, slow.code]).toEqual([0, 'TIMEOUT']);
  });
});

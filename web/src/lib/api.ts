// The one way the client talks to the server: relative /api paths, the device
// token as a Bearer header, JSON both ways, the common error body as ApiError.
// Each feature keeps its own endpoint calls beside its screens.

export class ApiError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
    readonly body: unknown = undefined,
  ) {
    super(message);
    this.name = 'ApiError';
  }
}

export interface RequestOptions {
  query?: Record<string, string | number | undefined>;
  body?: unknown;
  signal?: AbortSignal;
  timeoutMs?: number;
  // Changes never retry; pairing passes true because its key makes a replay safe.
  retry?: boolean;
}

// What the client around the API client provides: where the token lives, what
// to do when it is refused, and how connectivity is reported.
export interface ApiHooks {
  token(): string | null;
  onRevoked(): void;
  onNetwork(up: boolean): void;
  baseURL: string;
  retryDelayMs: number;
}

export const hooks: ApiHooks = {
  token: () => null,
  onRevoked: () => {},
  onNetwork: () => {},
  baseURL: '',
  retryDelayMs: 1000,
};

export function configureApi(h: Partial<ApiHooks>): void {
  Object.assign(hooks, h);
}

const DEFAULT_TIMEOUT_MS = 30_000;

function buildURL(path: string, query?: RequestOptions['query']): string {
  let url = hooks.baseURL + path;
  if (query) {
    const params = new URLSearchParams();
    for (const [k, v] of Object.entries(query)) if (v !== undefined && v !== '') params.set(k, String(v));
    const qs = params.toString();
    if (qs) url += (url.includes('?') ? '&' : '?') + qs;
  }
  return url;
}

function sleep(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    const t = setTimeout(resolve, ms);
    signal?.addEventListener('abort', () => {
      clearTimeout(t);
      reject(signal.reason);
    });
  });
}

async function errorFrom(res: Response): Promise<ApiError> {
  let body: unknown;
  let message = res.statusText || `HTTP ${res.status}`;
  let code = `HTTP_${res.status}`;
  try {
    body = await res.json();
    if (body && typeof body === 'object') {
      const b = body as { error?: unknown; code?: unknown };
      if (typeof b.error === 'string' && b.error) message = b.error;
      if (typeof b.code === 'string' && b.code) code = b.code;
    }
  } catch {
    body = undefined;
  }
  return new ApiError(res.status, code, message, body);
}

async function once<T>(method: string, path: string, opts: RequestOptions): Promise<T> {
  const token = hooks.token();
  const headers: Record<string, string> = { Accept: 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  let body: string | undefined;
  if (opts.body !== undefined) {
    headers['Content-Type'] = 'application/json';
    body = JSON.stringify(opts.body);
  }
  const controller = new AbortController();
  const onAbort = () => controller.abort(opts.signal?.reason);
  opts.signal?.addEventListener('abort', onAbort);
  let timedOut = false;
  const timeoutMs = opts.timeoutMs ?? DEFAULT_TIMEOUT_MS;
  const timer = timeoutMs > 0 ? setTimeout(() => ((timedOut = true), controller.abort()), timeoutMs) : undefined;
  let res: Response;
  try {
    res = await fetch(buildURL(path, opts.query), { method, headers, body, signal: controller.signal });
  } catch (err) {
    if (opts.signal?.aborted) throw err;
    if (timedOut) throw new ApiError(0, 'TIMEOUT', 'The server took too long to answer.');
    hooks.onNetwork(false);
    throw new ApiError(0, 'NETWORK', 'Could not reach the server.');
  } finally {
    if (timer) clearTimeout(timer);
    opts.signal?.removeEventListener('abort', onAbort);
  }
  hooks.onNetwork(true);
  if (res.status === 401 && token) {
    const err = await errorFrom(res);
    hooks.onRevoked();
    throw err;
  }
  if (!res.ok) throw await errorFrom(res);
  if (res.status === 204) return undefined as T;
  const text = await res.text();
  return (text ? JSON.parse(text) : undefined) as T;
}

function retryable(err: unknown): boolean {
  return err instanceof ApiError && (err.status === 0 || err.status >= 500);
}

export async function request<T>(method: string, path: string, opts: RequestOptions = {}): Promise<T> {
  const mayRetry = opts.retry ?? method === 'GET';
  try {
    return await once<T>(method, path, opts);
  } catch (err) {
    if (!mayRetry || !retryable(err) || opts.signal?.aborted) throw err;
    await sleep(hooks.retryDelayMs, opts.signal);
    return once<T>(method, path, opts);
  }
}

// Path segments from ids: encoded so an id can never change the route.
export const enc = encodeURIComponent;

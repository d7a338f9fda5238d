// The real server binary on loopback with a throwaway data folder, and a
// headless Chromium whose requests never leave 127.0.0.1.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';

const LINK = /(https?:\/\/\S+\/pair#offer2=[A-Za-z0-9_-]+)/;
export const ARTIFACTS = new URL('../test-artifacts/', import.meta.url).pathname;

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const port = (s.address() as { port: number }).port;
      s.close(() => resolve(port));
    });
  });
}

export class TestServer {
  private child?: ChildProcess;
  private output = '';
  readonly dataDir = mkdtempSync(join(tmpdir(), 'wk-e2e-'));
  port = 0;
  firstLink = '';

  // Settings a test adds to the server's environment (outside services' base URLs).
  constructor(private readonly extraEnv: Record<string, string> = {}) {}

  get base(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  private env(): NodeJS.ProcessEnv {
    return {
      PATH: process.env.PATH,
      HOME: this.dataDir,
      DATA_DIR: this.dataDir,
      PORT: String(this.port),
      BIND_ADDR: '127.0.0.1',
      WANDERKIN_DISABLE_TUNNEL: '1',
      WANDERKIN_SKIP_IDENTITY_BIND: '1',
      HUB_URL: 'http://127.0.0.1:9',
      PUBLIC_APP_URL: this.base,
      ...this.extraEnv,
    };
  }

  async start(): Promise<void> {
    const bin = process.env.WANDERKIN_BIN;
    if (!bin) throw new Error('WANDERKIN_BIN must name the built wanderkin-backend');
    this.port = await freePort();
    this.child = spawn(bin, [], { env: this.env(), cwd: this.dataDir, stdio: ['ignore', 'pipe', 'pipe'] });
    this.child.stdout!.on('data', (d) => (this.output += d));
    this.child.stderr!.on('data', (d) => (this.output += d));
    const deadline = Date.now() + 30_000;
    while (Date.now() < deadline) {
      if (this.child.exitCode !== null) throw new Error(`server exited:\n${this.output}`);
      const link = LINK.exec(this.output);
      const healthy = await fetch(`${this.base}/health`).then((r) => r.ok, () => false);
      if (healthy && link) {
        this.firstLink = link[1];
        return;
      }
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error(`server did not start:\n${this.output}`);
  }

  // A fresh single-use owner link, as "--pair-link" prints it.
  newOwnerLink(): Promise<string> {
    return new Promise((resolve, reject) => {
      const p = spawn(process.env.WANDERKIN_BIN!, ['--pair-link'], { env: this.env(), cwd: this.dataDir });
      let out = '';
      p.stdout.on('data', (d) => (out += d));
      p.stderr.on('data', (d) => (out += d));
      p.on('close', () => {
        const m = LINK.exec(out);
        if (m) resolve(m[1]);
        else reject(new Error(`no link in:\n${out}`));
      });
    });
  }

  // Pairs a device through the API and returns what the client stores.
  async pairDevice(name = 'e2e'): Promise<{ token: string; user: { id: string; name: string; role: string }; backend_name: string }> {
    const link = await this.newOwnerLink();
    const value = link.split('#offer2=')[1];
    const offer = JSON.parse(Buffer.from(value, 'base64url').toString('utf8'));
    const res = await fetch(`${this.base}/api/pair`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ code: offer.code, device_name: name }),
    });
    if (res.status !== 201) throw new Error(`pair failed: ${res.status} ${await res.text()}`);
    const a = await res.json();
    return { token: a.device_token, user: a.user, backend_name: a.backend?.name ?? '' };
  }

  async api<T = any>(token: string, method: string, path: string, body?: unknown): Promise<T> {
    const res = await fetch(`${this.base}${path}`, {
      method,
      headers: { Authorization: `Bearer ${token}`, ...(body ? { 'Content-Type': 'application/json' } : {}) },
      body: body ? JSON.stringify(body) : undefined,
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`${method} ${path}: ${res.status} ${text}`);
    return (text ? JSON.parse(text) : undefined) as T;
  }

  async stop(): Promise<void> {
    if (this.child && this.child.exitCode === null) {
      const exited = new Promise((r) => this.child!.once('exit', r));
      this.child.kill('SIGTERM');
      await Promise.race([exited, new Promise((r) => setTimeout(r, 8000))]);
      if (this.child.exitCode === null) this.child.kill('SIGKILL');
    }
    rmSync(this.dataDir, { recursive: true, force: true });
  }
}

export async function launchBrowser(): Promise<Browser> {
  const args = ['--disable-gpu', '--disable-dev-shm-usage'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: process.env.CHROMIUM_BIN ?? '/usr/bin/chromium', headless: true, args });
}

// A fresh context in English; everything not on loopback is aborted.
// What the page's Content-Security-Policy refused, in every context: the
// client must run under its own policy without a single refusal.
export const policyViolations: string[] = [];

export async function newContext(browser: Browser, device?: object, width = 390, height = 844): Promise<BrowserContext> {
  const context = await browser.newContext({ viewport: { width, height } });
  context.on('page', (page) =>
    page.on('console', (msg) => {
      if (msg.type() === 'error' && msg.text().includes('Content Security Policy')) policyViolations.push(msg.text());
    }),
  );
  await context.route(/.*/, (route) => {
    const host = new URL(route.request().url()).hostname;
    return host === '127.0.0.1' || host === 'localhost' ? route.continue() : route.abort();
  });
  await context.addInitScript(
    ([dev]) => {
      if (!localStorage.getItem('wk.lang')) localStorage.setItem('wk.lang', 'en');
      if (dev && !sessionStorage.getItem('wk.e2e.seeded')) {
        localStorage.setItem('wk.device', JSON.stringify(dev));
        sessionStorage.setItem('wk.e2e.seeded', '1');
      }
    },
    [device ?? null] as const,
  );
  return context;
}

export async function screenshot(page: Page, name: string): Promise<void> {
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, `${name}.png`), fullPage: true });
}

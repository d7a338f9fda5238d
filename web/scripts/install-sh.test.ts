// install.sh against a download server on loopback, in a temporary HOME.
// uname and id are replaced on PATH to stand in for other machines.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createServer, type Server } from 'node:http';
import { mkdtempSync, readFileSync, writeFileSync, mkdirSync, chmodSync, statSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawn } from 'node:child_process';
import { fillInstaller, hubURL } from './installer.mjs';

const BINARY = 'pretend server binary\n'.repeat(100);
let server: Server;
let base = '';
const requested: string[] = [];
let dir = '';

beforeAll(async () => {
  server = createServer((req, res) => {
    requested.push(req.url ?? '');
    if (req.url === '/download/linux-amd64' || req.url === '/download/linux-arm64') {
      res.writeHead(200, { 'Content-Length': Buffer.byteLength(BINARY) }).end(BINARY);
    } else res.writeHead(404).end('no such file');
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const addr = server.address() as { port: number };
  base = `http://127.0.0.1:${addr.port}`;
  dir = mkdtempSync(join(tmpdir(), 'wk-install-'));
  writeFileSync(join(dir, 'install.sh'), fillInstaller(readFileSync(new URL('../public/install.sh', import.meta.url), 'utf8')));
});

afterAll(() => {
  server.close();
  rmSync(dir, { recursive: true, force: true });
});

// Runs the script as a user with the given kernel facts (asynchronously: the
// download server lives in this process).
async function run(opts: { machine: string; system?: string; uid?: number; base?: string | null }) {
  const home = mkdtempSync(join(dir, 'home-'));
  const bin = join(home, 'stubs');
  mkdirSync(bin);
  const stub = (name: string, body: string) => {
    writeFileSync(join(bin, name), `#!/bin/sh\n${body}\n`);
    chmodSync(join(bin, name), 0o755);
  };
  stub('uname', `case "$1" in -m) echo ${opts.machine} ;; -s) echo ${opts.system ?? 'Linux'} ;; *) echo ${opts.system ?? 'Linux'} ;; esac`);
  stub('id', `echo ${opts.uid ?? 1000}`);
  const env: Record<string, string> = { PATH: `${bin}:/usr/bin:/bin`, HOME: home };
  if (opts.base !== null) env.WANDERKIN_DOWNLOAD_BASE = opts.base ?? base;
  const child = spawn('sh', [join(dir, 'install.sh')], { env, timeout: 30_000 });
  let stdout = '', stderr = '';
  child.stdout.on('data', (d) => (stdout += d));
  child.stderr.on('data', (d) => (stderr += d));
  const status = await new Promise<number | null>((r) => child.on('close', r));
  return { status, stdout, home, output: stdout + stderr };
}

describe('install.sh', () => {
  it.each([
    ['x86_64', 'amd64'],
    ['aarch64', 'arm64'],
    ['arm64', 'arm64'],
  ])('installs the %s build into ~/.local/bin for a user', async (machine, arch) => {
    const r = await run({ machine });
    expect(r.status, r.output).toBe(0);
    const dest = join(r.home, '.local/bin/wanderkin-backend');
    expect(readFileSync(dest, 'utf8')).toBe(BINARY);
    expect(statSync(dest).mode & 0o111).not.toBe(0);
    expect(requested).toContain(`/download/linux-${arch}`);
    expect(r.stdout).toContain(`installed to ${dest}`);
    expect(r.stdout).toContain('open it in a browser');
    expect(r.stdout).toContain('./data');
    expect(r.stdout).toContain('DATA_DIR');
  });

  it('refuses other machines and systems without installing anything', async () => {
    const cases = [
      { opts: { machine: 'riscv64' }, text: 'Unsupported architecture: riscv64 (amd64/arm64 only)' },
      { opts: { machine: 'x86_64', system: 'Darwin' }, text: `${base}/download/windows` },
    ];
    for (const c of cases) {
      const r = await run(c.opts);
      expect(r.status, r.output).toBe(1);
      expect(r.output).toContain(c.text);
      expect(existsSync(join(r.home, '.local/bin/wanderkin-backend'))).toBe(false);
    }
  });

  it('fails on an HTTP error and leaves no file behind', async () => {
    const r = await run({ machine: 'x86_64', base: `${base}/missing` });
    expect(r.status).not.toBe(0);
    expect(existsSync(join(r.home, '.local/bin/wanderkin-backend'))).toBe(false);
  });

  it('defaults to the hub named by the server', async () => {
    const r = await run({ machine: 'x86_64', system: 'Darwin', base: null });
    expect(r.output).toContain(`${hubURL()}/download/windows`);
  });
});

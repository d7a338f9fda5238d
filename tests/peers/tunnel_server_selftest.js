// Checks tunnel_server.js from the client's side with a small client of its
// own (yamux, frp messages, the control stream's encryption, websockets by
// the `ws` package), so the test server is known good before our tunnel
// client is tested against it.
//
//   node tunnel_server_selftest.js     (exit status 0 when every case passes)
'use strict';

const assert = require('assert');
const {spawn} = require('child_process');
const crypto = require('crypto');
const {EventEmitter} = require('events');
const fs = require('fs');
const http = require('http');
const net = require('net');
const os = require('os');
const path = require('path');
const {Duplex} = require('stream');
const tls = require('tls');
const WebSocket = require('ws');

const TOKEN = 'tunnel-token-for-the-selftest';
const KiB = 1024;
const MiB = 1024 * KiB;

// ---------------------------------------------------------------- the server under test

const servers = [];

function startServer(extra) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tunnel-selftest-'));
  const proc = spawn('node', [path.join(__dirname, 'tunnel_server.js'), '--token', TOKEN, '--dir', dir,
                              '--ping-ms', '250', '--ping-limit-ms', '1500', '--work-wait-ms', '500', ...extra],
                     {stdio: ['pipe', 'pipe', 'inherit']});
  servers.push({proc, dir});
  return new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      const nl = out.indexOf('\n');
      if (nl >= 0) resolve(JSON.parse(out.slice(0, nl)));
    });
    proc.on('exit', (code) => reject(new Error(`tunnel_server.js exited with ${code}`)));
  });
}

function visit(srv, host, target, {method = 'GET', body = null} = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({host: '127.0.0.1', port: srv.visitor_port, path: target, method, agent: false,
                              headers: {Host: host}}, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => resolve({status: res.statusCode, body: Buffer.concat(parts)}));
    });
    req.on('error', reject);
    req.end(body);
  });
}

const record = async (srv, what) => JSON.parse((await visit(srv, '127.0.0.1', '/__' + what)).body);

// ---------------------------------------------------------------- transports

// A websocket as a byte stream; writes alternate text and binary frames,
// both of which the server must take as bytes.
class WsStream extends Duplex {
  constructor(ws) {
    super();
    this.ws = ws;
    this.frames = 0;
    ws.on('message', (d) => this.push(d));
    ws.on('close', () => this.push(null));
    ws.on('error', (e) => this.destroy(e));
  }
  _read() {}
  _write(chunk, enc, cb) {
    this.ws.send(chunk, {binary: this.frames++ % 2 === 0}, cb);
  }
  _final(cb) {
    this.ws.close();
    cb();
  }
  _destroy(err, cb) {
    this.ws.terminate();
    cb(err);
  }
}

async function dial(mode, srv) {
  const ca = fs.readFileSync(srv.ca);
  const once = (emitter, event) => new Promise((resolve, reject) => {
    emitter.once(event, resolve);
    emitter.once('error', reject);
  });
  if (mode === 'plain' || mode === 'tls17') {
    const s = net.connect(srv.port, '127.0.0.1');
    await once(s, 'connect');
    if (mode === 'plain') return s;
    s.write(Buffer.from([0x17]));
    const t = tls.connect({socket: s, servername: srv.server_name, ca});
    await once(t, 'secureConnect');
    return t;
  }
  if (mode === 'tls') {
    const t = tls.connect({host: '127.0.0.1', port: srv.port, servername: srv.server_name, ca});
    await once(t, 'secureConnect');
    return t;
  }
  const scheme = mode === 'wss' ? 'wss' : 'ws';
  const ws = new WebSocket(`${scheme}://127.0.0.1:${srv.port}/~!frp`,
                           {origin: `http://127.0.0.1:${srv.port}`, ca, servername: srv.server_name});
  await once(ws, 'open');
  if (mode !== 'websocket+tls') return new WsStream(ws);
  const t = tls.connect({socket: new WsStream(ws), servername: srv.server_name, ca});
  await once(t, 'secureConnect');
  return t;
}

// ---------------------------------------------------------------- yamux, client side

const hdr = (type, flags, id, length) => {
  const h = Buffer.alloc(12);
  h[1] = type;
  h.writeUInt16BE(flags, 2);
  h.writeUInt32BE(id, 4);
  h.writeUInt32BE(length, 8);
  return h;
};

class ClientStream extends EventEmitter {
  constructor(mux, id, delta) {
    super();
    this.mux = mux;
    this.id = id;
    this.buf = Buffer.alloc(0);
    this.sink = null;
    this.wake = null;
    this.sendWindow = 256 * KiB;
    this.queue = [];
    this.received = 0;
    this.granted = 256 * KiB + delta;
    this.unacked = 0;
    this.granting = null;
    this.ended = false;
    this.finPending = false;
  }
  data(d) {
    this.received += d.length;
    if (this.received > this.granted) this.mux.overrun = true;
    if (this.sink) {
      this.sink(d);
      this.consumed(d.length);
    } else {
      this.buf = Buffer.concat([this.buf, d]);
      if (this.wake) this.wake();
    }
  }
  // Grants a little late, so that a sender ignoring the window gets
  // ahead of it before it grows.
  consumed(n) {
    this.unacked += n;
    if (this.unacked < 64 * KiB || this.granting) return;
    this.granting = setTimeout(() => {
      this.granting = null;
      this.mux.send(hdr(1, 0, this.id, this.unacked));
      this.granted += this.unacked;
      this.unacked = 0;
    }, 20);
  }
  async read(n) {
    while (this.buf.length < n) {
      if (this.ended) throw new Error('stream ended');
      await new Promise((r) => (this.wake = r));
    }
    const out = this.buf.subarray(0, n);
    this.buf = this.buf.subarray(n);
    this.consumed(n);
    return out;
  }
  pipeTo(fn) {
    this.sink = fn;
    if (this.buf.length) {
      fn(this.buf);
      this.consumed(this.buf.length);
      this.buf = Buffer.alloc(0);
    }
  }
  write(d) {
    this.queue.push(d);
    this.flush();
  }
  end() {
    this.finPending = true;
    this.flush();
  }
  flush() {
    while (this.queue.length && this.sendWindow > 0) {
      const n = Math.min(this.queue[0].length, this.sendWindow, 32 * KiB);
      this.mux.send(Buffer.concat([hdr(0, 0, this.id, n), this.queue[0].subarray(0, n)]));
      this.queue[0] = this.queue[0].subarray(n);
      if (!this.queue[0].length) this.queue.shift();
      this.sendWindow -= n;
    }
    if (this.finPending && !this.queue.length) {
      this.finPending = false;
      this.mux.send(hdr(1, 4, this.id, 0));
    }
  }
  finished() {
    this.ended = true;
    if (this.wake) this.wake();
    this.emit('end');
  }
}

class Mux {
  constructor(conn, {delta = 6029312, answerPings = true} = {}) {
    this.conn = conn;
    this.delta = delta;
    this.answerPings = answerPings;
    this.streams = new Map();
    this.nextId = 1;
    this.buf = Buffer.alloc(0);
    this.goAway = null;
    this.overrun = false;
    this.pings = 0;
    this.closed = new Promise((resolve) => {
      conn.on('close', resolve);
      conn.on('end', resolve);
    });
    conn.on('error', () => {});
    conn.on('data', (d) => this.parse(d));
  }
  send(b) {
    if (!this.conn.destroyed) this.conn.write(b);
  }
  open() {
    const s = new ClientStream(this, this.nextId, this.delta);
    this.nextId += 2;
    this.streams.set(s.id, s);
    this.send(hdr(1, 1, s.id, this.delta));
    return s;
  }
  parse(d) {
    this.buf = Buffer.concat([this.buf, d]);
    while (this.buf.length >= 12) {
      const type = this.buf[1], flags = this.buf.readUInt16BE(2), id = this.buf.readUInt32BE(4);
      const length = this.buf.readUInt32BE(8);
      const size = 12 + (type === 0 ? length : 0);
      if (this.buf.length < size) return;
      const payload = this.buf.subarray(12, size);
      this.buf = this.buf.subarray(size);
      const s = this.streams.get(id);
      if (type === 0 && s) s.data(payload);
      if (type === 1 && s) {
        s.sendWindow += length;
        s.flush();
      }
      if ((type === 0 || type === 1) && s && (flags & 0xc)) s.finished();
      if (type === 2 && (flags & 1)) {
        this.pings++;
        if (this.answerPings) this.send(hdr(2, 2, 0, length));
      }
      if (type === 3) this.goAway = length;
    }
  }
}

// ---------------------------------------------------------------- frp, client side

const TYPE = {Login: 'o', LoginResp: '1', NewProxy: 'p', NewProxyResp: '2', CloseProxy: 'c', NewWorkConn: 'w',
              ReqWorkConn: 'r', StartWorkConn: 's', Ping: 'h', Pong: '4'};
const NAME = Object.fromEntries(Object.entries(TYPE).map(([n, t]) => [t, n]));

function message(name, body) {
  const json = Buffer.from(JSON.stringify(body));
  const h = Buffer.alloc(9);
  h[0] = TYPE[name].charCodeAt(0);
  h.writeBigInt64BE(BigInt(json.length), 1);
  return Buffer.concat([h, json]);
}

// Reads one message through `read(n)` (plain or decrypting).
async function readMessage(read) {
  const h = await read(9);
  const len = Number(h.readBigInt64BE(1));
  assert.ok(len >= 0 && len <= 10240, `message length ${len}`);
  return {name: NAME[String.fromCharCode(h[0])], body: JSON.parse((await read(len)).toString())};
}

const KEY = crypto.pbkdf2Sync('', 'frp', 64, 16, 'sha1');

// A client logged in over `mode`: the encrypted control channel, the work
// connections it serves towards `localPort` (unless `serveWork` is false).
async function login(srv, mode, {token = TOKEN, runId = '', key = null, delta, answerPings, serveWork = true,
                                 localPort = 0} = {}) {
  const mux = new Mux(await dial(mode, srv), {delta, answerPings});
  const ctl = mux.open();
  const ts = Math.floor(Date.now() / 1000);
  ctl.write(message('Login', {version: '0.62.1', os: 'linux', arch: 'amd64', timestamp: ts,
                              privilege_key: key || crypto.createHash('md5').update(String(ts)).digest('hex'),
                              run_id: runId, metas: {wanderkin_tunnel_token: token}, pool_count: 1}));
  const resp = await readMessage((n) => ctl.read(n));
  assert.strictEqual(resp.name, 'LoginResp');
  const client = {mux, resp: resp.body, runId: resp.body.run_id, inbox: [], waiting: null, starts: []};
  if (resp.body.error) return client;
  const ivOut = crypto.randomBytes(16);
  const enc = crypto.createCipheriv('aes-128-cfb', KEY, ivOut);
  ctl.write(ivOut);
  client.send = (name, body) => ctl.write(enc.update(message(name, body)));
  (async () => {
    const dec = crypto.createDecipheriv('aes-128-cfb', KEY, await ctl.read(16));
    for (;;) {
      const m = await readMessage(async (n) => dec.update(await ctl.read(n)));
      if (m.name === 'ReqWorkConn') {
        if (serveWork) work(client, localPort).catch(() => {});
      } else {
        client.inbox.push(m);
        if (client.waiting) client.waiting();
      }
    }
  })().catch(() => {});
  return client;
}

async function next(client, name) {
  for (;;) {
    const i = client.inbox.findIndex((m) => m.name === name);
    if (i >= 0) return client.inbox.splice(i, 1)[0].body;
    await new Promise((r) => (client.waiting = r));
  }
}

// One work connection: NewWorkConn, then StartWorkConn, then the bytes
// relayed to the local server both ways.
async function work(client, localPort) {
  const s = client.mux.open();
  s.write(message('NewWorkConn', {run_id: client.runId}));
  const start = await readMessage((n) => s.read(n));
  assert.strictEqual(start.name, 'StartWorkConn');
  client.starts.push(start.body);
  const local = net.connect(localPort, '127.0.0.1');
  local.on('error', () => s.end());
  s.pipeTo((d) => local.write(d));
  s.on('end', () => local.end());
  local.on('data', (d) => s.write(d));
  local.on('end', () => s.end());
}

async function register(client, name, subdomain) {
  client.send('NewProxy', {proxy_name: name, proxy_type: 'http', subdomain});
  return next(client, 'NewProxyResp');
}

// ---------------------------------------------------------------- the local server

// Echoes what it got; POST /echo answers the body eight times over.
const local = http.createServer((req, res) => {
  const parts = [];
  req.on('data', (d) => parts.push(d));
  req.on('end', () => {
    const body = Buffer.concat(parts);
    if (req.url === '/echo') return res.end(Buffer.concat(Array(8).fill(body)));
    res.setHeader('Content-Type', 'application/json');
    res.end(JSON.stringify({path: req.url, xff: req.headers['x-forwarded-for'] || '', host: req.headers.host}));
  });
});

// ---------------------------------------------------------------- cases

const within = (ms, p, what) => Promise.race([p, new Promise((_, reject) =>
  setTimeout(() => reject(new Error(`${what} took over ${ms} ms`)), ms))]);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const cases = {
  // Every way in reaches the same session: login, proxy, a relayed request,
  // and a large body each way within the windows both sides announced.
  async transports(srv) {
    const modes = {plain: 'tcp', tls: 'tls', tls17: 'tls17', websocket: 'websocket', 'websocket+tls': 'websocket+tls',
                   wss: 'tls+websocket'};
    for (const [mode, transport] of Object.entries(modes)) {
      // A client window of 256 KiB: the server must wait for our updates.
      const c = await login(srv, mode, {delta: 0, localPort: local.address().port});
      assert.strictEqual(c.resp.error, '', mode);
      const sub = `web-${mode.replace('+', '-')}`;
      const resp = await register(c, `proxy-${mode}`, sub);
      assert.deepStrictEqual(resp, {proxy_name: `proxy-${mode}`, remote_addr: `${sub}.tunnel.test:${srv.visitor_port}`,
                                    error: ''});
      const got = await visit(srv, `${sub}.tunnel.test`, '/hello?x=1');
      assert.strictEqual(got.status, 200, mode);
      assert.deepStrictEqual(JSON.parse(got.body), {path: '/hello?x=1', xff: '127.0.0.1', host: `${sub}.tunnel.test`});
      assert.strictEqual(c.starts[0].proxy_name, `proxy-${mode}`);
      assert.strictEqual(c.starts[0].src_addr, '127.0.0.1');
      const sent = crypto.randomBytes(MiB);
      const echo = await visit(srv, `${sub}.tunnel.test`, '/echo', {method: 'POST', body: sent});
      assert.ok(echo.body.equals(Buffer.concat(Array(8).fill(sent))), `${mode}: the echo came back whole`);
      assert.ok(!c.mux.overrun, `${mode}: the server kept to our window`);
      const rec = (await record(srv, 'logins')).find((l) => l.run_id === c.runId);
      assert.strictEqual(rec.transport, transport);
      assert.strictEqual(rec.metas.wanderkin_tunnel_token, TOKEN);
      c.mux.conn.destroy();
    }
  },

  async refusals(srv) {
    const wrongToken = await login(srv, 'plain', {token: 'not-it'});
    assert.match(wrongToken.resp.error, /token/);
    await within(2000, wrongToken.mux.closed, 'closing after a refused login');
    const wrongKey = await login(srv, 'plain', {key: 'f'.repeat(32)});
    assert.notStrictEqual(wrongKey.resp.error, '');
    const c = await login(srv, 'plain', {serveWork: false});
    for (const [name, sub, error] of [['dotted', 'a.b', /not supported in subdomain/],
                                      ['twice', 'twice', /^$/],
                                      ['twice', 'other', /^proxy \[twice\] already exists$/]]) {
      assert.match((await register(c, name, sub)).error, error, name);
    }
    assert.strictEqual((await visit(srv, 'nobody.tunnel.test', '/')).status, 404);
    // The client never answers ReqWorkConn.
    assert.strictEqual((await visit(srv, 'twice.tunnel.test', '/')).status, 502);
  },

  // A reconnect naming the previous run replaces it, proxies included.
  async reconnect(srv) {
    const first = await login(srv, 'plain');
    assert.strictEqual((await register(first, 'again', 'again')).error, '');
    const second = await login(srv, 'tls', {runId: first.runId});
    assert.notStrictEqual(second.runId, first.runId);
    await within(2000, first.mux.closed, 'closing the replaced session');
    assert.strictEqual((await register(second, 'again', 'again')).error, '');
    const states = (await record(srv, 'proxies')).filter((p) => p.name === 'again').map((p) => p.state);
    assert.deepStrictEqual(states, ['closed', 'running']);
    await visit(srv, '127.0.0.1', '/__drop', {method: 'POST'});
    await within(2000, second.mux.closed, 'closing on /__drop');
  },

  async windowOverrun(srv) {
    const c = await login(srv, 'plain');
    const s = c.mux.open();
    s.write(message('NewWorkConn', {run_id: c.runId}));
    // Pooled and idle, the server consumes nothing: 6 MiB is all we may send.
    for (let sent = 0; sent <= 6 * MiB; sent += 64 * KiB) {
      c.mux.send(Buffer.concat([hdr(0, 0, s.id, 64 * KiB), Buffer.alloc(64 * KiB)]));
    }
    await within(5000, c.mux.closed, 'closing on an overrun');
    assert.strictEqual(c.mux.goAway, 1);
  },

  async keepAlive(srv) {
    const quiet = await login(srv, 'plain', {answerPings: false});
    const alive = await login(srv, 'plain');
    await within(5000, quiet.mux.closed, 'dropping a client that does not answer pings');
    assert.ok(quiet.mux.pings >= 1);
    const rec = (await record(srv, 'logins')).find((l) => l.run_id === quiet.runId);
    assert.strictEqual(rec.closed_reason, 'no ping ack');
    await sleep(1600);
    assert.ok(!alive.mux.conn.destroyed && alive.mux.pings >= 3, 'a client that answers stays');
    for (const [mode, pong] of [['silent', null], ['error', {error: 'pong refused by the test'}], ['answer', {}]]) {
      assert.strictEqual((await visit(srv, '127.0.0.1', `/__pongs/${mode}`, {method: 'POST'})).status, 204);
      alive.send('Ping', {});
      await sleep(300);
      const got = alive.inbox.filter((m) => m.name === 'Pong').map((m) => m.body);
      assert.deepStrictEqual(got, pong ? [pong] : [], mode);
      alive.inbox = [];
    }
    alive.mux.conn.destroy();
  },

  async forcedTls() {
    const srv = await startServer(['--tls', 'force']);
    const plain = new Mux(await dial('plain', srv));
    plain.open().write(message('Login', {version: '0.62.1', metas: {wanderkin_tunnel_token: TOKEN}}));
    await within(2000, plain.closed, 'refusing plaintext');
    assert.strictEqual((await login(srv, 'tls')).resp.error, '');
  },
};

(async () => {
  await new Promise((r) => local.listen(0, '127.0.0.1', r));
  const srv = await startServer([]);
  let failed = 0;
  for (const [name, run] of Object.entries(cases)) {
    try {
      await within(20000, run(srv), name);
      console.log(`ok - ${name}`);
    } catch (e) {
      failed++;
      console.log(`not ok - ${name}: ${e.stack || e}`);
    }
  }
  for (const s of servers) {
    s.proc.kill();
    fs.rmSync(s.dir, {recursive: true, force: true});
  }
  process.exit(failed ? 1 : 0);
})();

// A tunnel server for tests: the server side of the frp v1 wire protocol our
// tunnel client speaks (yamux sessions over TCP, TLS or websockets; login by
// a token in the login's metas; http proxies chosen by subdomain), written
// on its own so that it and the client check each other.
//
//   node tunnel_server.js --token T --dir DIR [--port N] [--visitor-port N]
//        [--subdomain-host tunnel.test] [--tls on|off|force] [--websocket on|off]
//        [--ping-ms 30000] [--ping-limit-ms 10000] [--work-wait-ms 10000]
//
// DIR keeps the TLS certificate (made once, reused by a restart). Prints
// {"port", "visitor_port", "ca", "server_name"} when ready and runs until
// its stdin closes. The visitor port relays http requests to the proxy whose
// subdomain the Host header names; any other Host reaches these test paths:
//   GET  /__logins    every login: [{run_id, prev_run_id, version, metas, pool_count,
//                     transport, error, state, closed_reason, pings, ...}]
//   GET  /__proxies   every NewProxy: [{name, type, subdomain, run_id, remote_addr,
//                     state ("running", "start error", "closed"), error, visits}]
//   POST /__drop      cuts every session at once (no GoAway).
//   POST /__pongs/answer|silent|error
//                     how later Pings are answered: Pong, nothing, or a
//                     Pong with an error.
'use strict';

const crypto = require('crypto');
const {execFileSync} = require('child_process');
const {EventEmitter} = require('events');
const fs = require('fs');
const net = require('net');
const path = require('path');
const {Duplex} = require('stream');
const tls = require('tls');

// ---------------------------------------------------------------- options

function option(name, fallback) {
  const i = process.argv.indexOf('--' + name);
  if (i < 0) return fallback;
  if (i + 1 >= process.argv.length) throw new Error('missing value for --' + name);
  return process.argv[i + 1];
}

const opts = {
  token: option('token', ''),
  dir: option('dir', null),
  port: Number(option('port', '0')),
  visitorPort: Number(option('visitor-port', '0')),
  subdomainHost: option('subdomain-host', 'tunnel.test').toLowerCase(),
  tls: option('tls', 'on'),  // off: TLS is refused; force: plaintext is refused
  websocket: option('websocket', 'on') === 'on',
  pingMs: Number(option('ping-ms', '30000')),
  pingLimitMs: Number(option('ping-limit-ms', '10000')),
  workWaitMs: Number(option('work-wait-ms', '10000')),
  firstBytesMs: 10000,
};
if (!opts.dir) throw new Error('missing --dir');
if (!['on', 'off', 'force'].includes(opts.tls)) throw new Error('--tls is on, off or force');

const SERVER_NAME = 'localhost';
const certFile = path.join(opts.dir, 'tunnel-cert.pem');
const keyFile = path.join(opts.dir, 'tunnel-key.pem');
if (!fs.existsSync(certFile) || !fs.existsSync(keyFile)) {
  fs.mkdirSync(opts.dir, {recursive: true});
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
                           '-keyout', keyFile, '-out', certFile, '-days', '2', '-subj', '/CN=' + SERVER_NAME,
                           '-addext', `subjectAltName=DNS:${SERVER_NAME},IP:127.0.0.1`],
               {stdio: 'ignore'});
}
const secureContext = tls.createSecureContext({cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile)});

// ---------------------------------------------------------------- bytes

// A queue of received chunks read from the front without copying more than
// once (frames may be megabytes long and arrive in small pieces).
class ByteQueue {
  constructor() {
    this.chunks = [];
    this.length = 0;
  }
  push(b) {
    if (b.length) {
      this.chunks.push(b);
      this.length += b.length;
    }
  }
  // The first n bytes, n <= length.
  take(n) {
    if (n === 0) return Buffer.alloc(0);
    const first = this.chunks[0];
    if (first.length >= n) {
      if (first.length === n) this.chunks.shift();
      else this.chunks[0] = first.subarray(n);
      this.length -= n;
      return first.subarray(0, n);
    }
    const out = Buffer.allocUnsafe(n);
    let off = 0;
    while (off < n) {
      const c = this.chunks[0];
      const k = Math.min(c.length, n - off);
      c.copy(out, off, 0, k);
      off += k;
      if (k === c.length) this.chunks.shift();
      else this.chunks[0] = c.subarray(k);
    }
    this.length -= n;
    return out;
  }
  peek(n) {
    const b = this.take(n);
    this.chunks.unshift(b);
    this.length += n;
    return b;
  }
}

// Reads from `conn` (after `initial`) until decide(bytes) gives a verdict,
// then stops reading and hands over the verdict and every byte read; the
// verdict is null when the peer went, took too long or sent over `limit`.
function collect(conn, initial, limit, timeoutMs, decide, done) {
  let bytes = initial;
  let finished = false;
  const finish = (verdict) => {
    if (finished) return;
    finished = true;
    clearTimeout(timer);
    conn.off('data', onData);
    conn.off('end', onGone);
    conn.off('close', onGone);
    conn.pause();
    if (verdict === null) conn.destroy();
    done(verdict, bytes);
  };
  const check = () => {
    if (!bytes.length) return;
    const v = decide(bytes);
    if (v !== undefined) finish(v);
    else if (bytes.length > limit) finish(null);
  };
  const onData = (d) => {
    bytes = Buffer.concat([bytes, d]);
    check();
  };
  const onGone = () => finish(null);
  const timer = setTimeout(onGone, timeoutMs);
  conn.on('data', onData);
  conn.on('end', onGone);
  conn.on('close', onGone);
  conn.on('error', () => {});
  check();
}

// `inner` with bytes already read from it put back in front: the one shape
// every layer above (TLS, websocket, yamux) reads from.
class Joined extends Duplex {
  constructor(inner, head) {
    super();
    this.inner = inner;
    if (head.length) this.push(head);
    inner.on('data', (d) => {
      if (!this.push(d)) inner.pause();
    });
    inner.on('end', () => this.push(null));
    inner.on('error', (e) => this.destroy(e));
    inner.on('close', () => this.destroy());
  }
  _read() {
    this.inner.resume();
  }
  _write(chunk, enc, cb) {
    if (this.inner.destroyed) return cb();
    this.inner.write(chunk, () => cb());
  }
  _final(cb) {
    this.inner.end();
    cb();
  }
  _destroy(err, cb) {
    this.inner.destroy();
    cb(err);
  }
}

// ---------------------------------------------------------------- http heads

// {method, target, version, headers: [[name, value]], get(name)} or null.
function parseHead(text) {
  const lines = text.split('\r\n');
  const first = lines[0].split(' ');
  if (first.length !== 3) return null;
  const headers = [];
  for (const line of lines.slice(1)) {
    const colon = line.indexOf(':');
    if (colon <= 0) return null;
    headers.push([line.slice(0, colon).trim(), line.slice(colon + 1).trim()]);
  }
  const get = (name) => {
    const h = headers.find(([n]) => n.toLowerCase() === name);
    return h ? h[1] : '';
  };
  return {method: first[0], target: first[1], version: first[2], headers, get};
}

const headEnd = (bytes) => (bytes.indexOf('\r\n\r\n') >= 0 ? true : undefined);

function splitHead(bytes) {
  const end = bytes.indexOf('\r\n\r\n');
  return {head: parseHead(bytes.subarray(0, end).toString('latin1')), rest: bytes.subarray(end + 4)};
}

const REASONS = {200: 'OK', 204: 'No Content', 400: 'Bad Request', 403: 'Forbidden', 404: 'Not Found',
                 405: 'Method Not Allowed', 502: 'Bad Gateway'};

function answer(conn, status, body, type = 'text/plain') {
  const b = Buffer.from(body);
  conn.end(`HTTP/1.1 ${status} ${REASONS[status] || 'Status'}\r\nContent-Type: ${type}\r\n` +
           `Content-Length: ${b.length}\r\nConnection: close\r\n\r\n` + b.toString('latin1'), 'latin1');
}

// ---------------------------------------------------------------- websocket

const WS_GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';
const WS_MAX_FRAME = 8 * 1024 * 1024;

// The server end of a websocket: the payload of every data frame (text or
// binary, never checked for UTF-8) in order; sends binary frames.
class WebSocketConn extends Duplex {
  constructor(inner, rest) {
    super();
    this.inner = inner;
    this.queue = new ByteQueue();
    inner.on('data', (d) => this.received(d));
    inner.on('end', () => this.push(null));
    inner.on('error', (e) => this.destroy(e));
    inner.on('close', () => this.destroy());
    // Before anything the listener above reads, which comes a tick later.
    if (rest.length) this.received(rest);
  }
  frame(opcode, payload) {
    const n = payload.length;
    let head;
    if (n < 126) head = Buffer.from([0x80 | opcode, n]);
    else if (n < 65536) {
      head = Buffer.from([0x80 | opcode, 126, 0, 0]);
      head.writeUInt16BE(n, 2);
    } else {
      head = Buffer.alloc(10);
      head[0] = 0x80 | opcode;
      head[1] = 127;
      head.writeBigUInt64BE(BigInt(n), 2);
    }
    return Buffer.concat([head, payload]);
  }
  fail(code) {
    const body = Buffer.alloc(2);
    body.writeUInt16BE(code);
    if (!this.inner.destroyed) this.inner.end(this.frame(8, body));
    this.destroy();
  }
  received(d) {
    const q = this.queue;
    q.push(d);
    while (q.length >= 2 && !this.destroyed) {
      const h = q.peek(Math.min(q.length, 14));
      if (h[0] & 0x70) return this.fail(1002);  // no extensions were agreed
      const opcode = h[0] & 0x0f;
      if (!(h[1] & 0x80)) return this.fail(1002);  // a client masks every frame
      let len = h[1] & 0x7f;
      let off = 2;
      if (len === 126) {
        if (h.length < 4) return;
        len = h.readUInt16BE(2);
        off = 4;
      } else if (len === 127) {
        if (h.length < 10) return;
        const big = h.readBigUInt64BE(2);
        if (big > BigInt(WS_MAX_FRAME)) return this.fail(1009);
        len = Number(big);
        off = 10;
      }
      if (len > WS_MAX_FRAME) return this.fail(1009);
      if (q.length < off + 4 + len) return;
      q.take(off);
      const mask = Buffer.from(q.take(4));
      const payload = Buffer.from(q.take(len));
      for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i & 3];
      switch (opcode) {
        case 0: case 1: case 2:
          if (!this.push(payload)) this.inner.pause();
          break;
        case 8:
          if (!this.inner.destroyed) this.inner.end(this.frame(8, payload.subarray(0, 2)));
          this.push(null);
          return;
        case 9:
          this.inner.write(this.frame(10, payload));
          break;
        case 10:
          break;
        default:
          return this.fail(1002);
      }
    }
  }
  _read() {
    this.inner.resume();
  }
  _write(chunk, enc, cb) {
    if (this.inner.destroyed) return cb();
    this.inner.write(this.frame(2, chunk), () => cb());
  }
  _final(cb) {
    if (!this.inner.destroyed) this.inner.end(this.frame(8, Buffer.from([0x03, 0xe8])));
    cb();
  }
  _destroy(err, cb) {
    this.inner.destroy();
    cb(err);
  }
}

// The upgrade on `/~!frp`; hands the websocket to `done`, or answers the
// refusal and closes.
function acceptWebSocket(conn, initial, done) {
  collect(conn, initial, 16384, opts.firstBytesMs, headEnd, (ok, bytes) => {
    if (!ok) return;
    const {head, rest} = splitHead(bytes);
    if (!head) return answer(conn, 400, 'malformed request');
    if (head.method !== 'GET' || head.target !== '/~!frp') return answer(conn, 404, 'not found');
    const key = head.get('sec-websocket-key');
    if (head.version !== 'HTTP/1.1' || !/(^|,)\s*websocket\s*($|,)/i.test(head.get('upgrade')) ||
        !/(^|,)\s*upgrade\s*($|,)/i.test(head.get('connection')) || head.get('sec-websocket-version') !== '13' ||
        Buffer.from(key, 'base64').length !== 16) {
      return answer(conn, 400, 'not a websocket upgrade');
    }
    let origin = null;
    try {
      origin = new URL(head.get('origin'));
    } catch (e) { /* refused below */ }
    if (!origin || !['http:', 'https:'].includes(origin.protocol)) return answer(conn, 403, 'origin refused');
    const accept = crypto.createHash('sha1').update(key + WS_GUID).digest('base64');
    conn.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
               `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
    done(new WebSocketConn(conn, rest));
  });
}

// ---------------------------------------------------------------- yamux

const T_DATA = 0, T_WINDOW = 1, T_PING = 2, T_GOAWAY = 3;
const SYN = 1, ACK = 2, FIN = 4, RST = 8;
const GOAWAY_NORMAL = 0, GOAWAY_PROTOCOL = 1;
const INITIAL_WINDOW = 256 * 1024;
const MAX_WINDOW = 6 * 1024 * 1024;
const MAX_FRAME = 64 * 1024;     // largest Data frame we send
const MAX_STREAMS = 256;
const WRITE_HIGH = 256 * 1024;   // queued bytes past which write() asks the writer to wait

function header(type, flags, id, length) {
  const h = Buffer.alloc(12);
  h[0] = 0;
  h[1] = type;
  h.writeUInt16BE(flags, 2);
  h.writeUInt32BE(id, 4);
  h.writeUInt32BE(length, 8);
  return h;
}

// One client-opened stream. Received bytes go to the sink (kept until one
// is set); the owner reports with consumed(n) when they have left, which
// is what grows the client's window. Emits 'drain', 'end' (client FIN) and
// 'close' (gone both ways, reset, or the session ended).
class Stream extends EventEmitter {
  constructor(session, id, sendWindow) {
    super();
    this.session = session;
    this.id = id;
    this.sendWindow = sendWindow;  // what the client still accepts from us
    this.recvWindow = INITIAL_WINDOW;  // what we still accept from the client
    this.unacked = 0;
    this.queue = [];
    this.queued = 0;
    this.full = false;
    this.localEnd = false;
    this.finSent = false;
    this.remoteEnd = false;
    this.closed = false;
    this.sink = null;
    this.held = [];
  }
  setSink(fn) {
    this.sink = fn;
    if (!fn) return;
    const held = this.held;
    this.held = [];
    for (const b of held) fn(b);
  }
  received(payload) {
    if (this.sink) this.sink(payload);
    else this.held.push(payload);
  }
  consumed(n) {
    if (this.closed) return;
    this.unacked += n;
    if (this.unacked >= MAX_WINDOW / 2) {
      this.session.send(header(T_WINDOW, 0, this.id, this.unacked));
      this.recvWindow += this.unacked;
      this.unacked = 0;
    }
  }
  write(buf) {
    if (this.closed || this.localEnd) return false;
    if (buf.length) {
      this.queue.push(buf);
      this.queued += buf.length;
    }
    this.flush();
    this.full = this.queued >= WRITE_HIGH;
    return !this.full;
  }
  end() {
    if (this.closed || this.localEnd) return;
    this.localEnd = true;
    this.flush();
  }
  flush() {
    if (this.closed) return;
    while (this.queue.length && this.sendWindow > 0) {
      const first = this.queue[0];
      const n = Math.min(first.length, this.sendWindow, MAX_FRAME);
      this.session.send(Buffer.concat([header(T_DATA, 0, this.id, n), first.subarray(0, n)]));
      if (n === first.length) this.queue.shift();
      else this.queue[0] = first.subarray(n);
      this.queued -= n;
      this.sendWindow -= n;
    }
    if (this.localEnd && !this.queue.length && !this.finSent) {
      this.finSent = true;
      this.session.send(header(T_WINDOW, FIN, this.id, 0));
      if (this.remoteEnd) this.gone();
    }
    if (this.full && this.queued < WRITE_HIGH) {
      this.full = false;
      this.emit('drain');
    }
  }
  windowUpdate(delta) {
    this.sendWindow += delta;
    this.flush();
  }
  remoteFin() {
    if (this.remoteEnd) return;
    this.remoteEnd = true;
    this.emit('end');
    if (this.finSent) this.gone();
  }
  reset() {
    if (this.closed) return;
    this.session.send(header(T_WINDOW, RST, this.id, 0));
    this.gone('reset');
  }
  gone(reason) {
    if (this.closed) return;
    this.closed = true;
    this.session.streams.delete(this.id);
    this.emit('close', reason || 'closed');
  }
}

const sessions = new Set();

// The server end of a yamux session on `conn`: accepts the client's
// streams (emits 'stream'), keeps to each window both ways, answers and
// sends keep-alive pings. Emits 'close' with the reason once.
class Session extends EventEmitter {
  constructor(conn, transport) {
    super();
    this.conn = conn;
    this.transport = transport;
    this.streams = new Map();
    this.queue = new ByteQueue();
    this.frame = null;  // a header whose payload has not all arrived
    this.closed = false;
    this.pingValue = 0;
    this.pingDeadline = null;
    sessions.add(this);
    conn.on('data', (d) => this.received(d));
    conn.on('end', () => this.close('the client closed the connection'));
    conn.on('close', () => this.close('the connection closed'));
    conn.on('error', () => {});
    this.pinger = setInterval(() => this.ping(), opts.pingMs);
  }
  send(buf) {
    if (!this.closed && !this.conn.destroyed) this.conn.write(buf);
  }
  ping() {
    if (this.pingDeadline) return;
    this.pingValue = (this.pingValue + 1) >>> 0;
    this.send(header(T_PING, SYN, 0, this.pingValue));
    this.pingDeadline = setTimeout(() => this.close('no ping ack'), opts.pingLimitMs);
  }
  // Ends the session with a GoAway, the way a server refuses a client.
  goAway(code, reason) {
    if (this.closed) return;
    this.send(header(T_GOAWAY, 0, 0, code));
    this.conn.end();
    this.close(reason);
  }
  close(reason) {
    if (this.closed) return;
    this.closed = true;
    this.reason = reason;
    sessions.delete(this);
    clearInterval(this.pinger);
    clearTimeout(this.pingDeadline);
    for (const s of [...this.streams.values()]) s.gone(reason);
    if (!this.conn.writableEnded) this.conn.destroy();
    else setTimeout(() => this.conn.destroy(), 1000);
    this.emit('close', reason);
  }
  received(d) {
    const q = this.queue;
    q.push(d);
    while (!this.closed) {
      if (!this.frame) {
        if (q.length < 12) return;
        const h = q.take(12);
        const f = {version: h[0], type: h[1], flags: h.readUInt16BE(2), id: h.readUInt32BE(4),
                   length: h.readUInt32BE(8)};
        if (f.version !== 0) return this.goAway(GOAWAY_PROTOCOL, `frame version ${f.version}`);
        if (f.type > T_GOAWAY) return this.goAway(GOAWAY_PROTOCOL, `frame type ${f.type}`);
        if (!this.opened(f)) return;
        this.frame = f;
      }
      const f = this.frame;
      if (f.type === T_DATA) {
        if (q.length < f.length) return;
        this.frame = null;
        this.data(f, q.take(f.length));
      } else {
        this.frame = null;
        this.control(f);
      }
    }
  }
  // Checks a header as it arrives: opens a stream on SYN and refuses a
  // Data frame larger than what the stream may receive. False: refused.
  opened(f) {
    if (f.type !== T_DATA && f.type !== T_WINDOW) return true;
    if (f.flags & SYN) {
      if (f.id === 0 || f.id % 2 === 0) return this.goAway(GOAWAY_PROTOCOL, `stream id ${f.id} opened by the client`);
      if (this.streams.has(f.id)) return this.goAway(GOAWAY_PROTOCOL, `stream id ${f.id} reused`);
      const s = new Stream(this, f.id, INITIAL_WINDOW + (f.type === T_WINDOW ? f.length : 0));
      if (this.streams.size >= MAX_STREAMS) {
        this.send(header(T_WINDOW, RST, f.id, 0));
      } else {
        this.streams.set(f.id, s);
        this.send(header(T_WINDOW, ACK, f.id, MAX_WINDOW - INITIAL_WINDOW));
        s.recvWindow += MAX_WINDOW - INITIAL_WINDOW;
        this.emit('stream', s);
      }
    }
    if (f.type === T_DATA) {
      const s = this.streams.get(f.id);
      const room = s ? s.recvWindow : MAX_WINDOW;
      if (f.length > room) {
        return this.goAway(GOAWAY_PROTOCOL, `stream ${f.id} sent ${f.length} bytes into a window of ${room}`);
      }
      if (s) s.recvWindow -= f.length;
    }
    return true;
  }
  data(f, payload) {
    const s = this.streams.get(f.id);
    if (!s) return;  // a stream already gone: dropped
    if (payload.length) s.received(payload);
    this.flags(s, f.flags);
  }
  control(f) {
    if (f.type === T_WINDOW) {
      const s = this.streams.get(f.id);
      if (!s) return;
      if (f.length) s.windowUpdate(f.length);
      this.flags(s, f.flags);
    } else if (f.type === T_PING) {
      if (f.flags & SYN) this.send(header(T_PING, ACK, 0, f.length));
      else if ((f.flags & ACK) && f.length === this.pingValue && this.pingDeadline) {
        clearTimeout(this.pingDeadline);
        this.pingDeadline = null;
      }
    } else if (f.type === T_GOAWAY) {
      this.close(`the client went away (code ${f.length})`);
    }
  }
  flags(s, flags) {
    if (flags & RST) s.gone('reset by the client');
    else if (flags & FIN) s.remoteFin();
  }
}

// ---------------------------------------------------------------- frp messages

const MAX_MESSAGE = 10240;
const NAMES = {o: 'Login', 1: 'LoginResp', p: 'NewProxy', 2: 'NewProxyResp', c: 'CloseProxy', w: 'NewWorkConn',
               r: 'ReqWorkConn', s: 'StartWorkConn', h: 'Ping', 4: 'Pong'};
const BYTE = Object.fromEntries(Object.entries(NAMES).map(([b, n]) => [n, b]));

// What a client may send, field by field: s string, i integer, b bool,
// m map of strings, l list of strings, o object, * anything.
const FIELDS = {
  Login: {version: 's', hostname: 's', os: 's', arch: 's', user: 's', privilege_key: 's', timestamp: 'i',
          run_id: 's', client_id: 's', metas: 'm', client_spec: 'o', pool_count: 'i'},
  NewProxy: {proxy_name: 's', proxy_type: 's', use_encryption: 'b', use_compression: 'b', bandwidth_limit: '*',
             bandwidth_limit_mode: 's', group: 's', group_key: 's', metas: 'm', annotations: 'm', remote_port: 'i',
             custom_domains: 'l', subdomain: 's', locations: 'l', http_user: 's', http_pwd: 's',
             host_header_rewrite: 's', headers: 'm', response_headers: 'm', route_by_http_user: 's', sk: 's',
             allow_users: 'l', multiplexer: 's'},
  CloseProxy: {proxy_name: 's'},
  NewWorkConn: {run_id: 's', privilege_key: 's', timestamp: 'i'},
  Ping: {privilege_key: 's', timestamp: 'i'},
};

const KINDS = {
  s: (v) => typeof v === 'string',
  i: (v) => Number.isInteger(v),
  b: (v) => typeof v === 'boolean',
  m: (v) => typeof v === 'object' && !Array.isArray(v) && Object.values(v).every((x) => x === null || typeof x === 'string'),
  l: (v) => Array.isArray(v) && v.every((x) => typeof x === 'string'),
  o: (v) => typeof v === 'object' && !Array.isArray(v),
  '*': () => true,
};

function encode(name, body) {
  const json = Buffer.from(JSON.stringify(body));
  const h = Buffer.alloc(9);
  h.write(BYTE[name], 0, 'latin1');
  h.writeBigInt64BE(BigInt(json.length), 1);
  return Buffer.concat([h, json]);
}

// The fields of a message body, matched by name regardless of case the way
// the reference server decodes; unknown keys are ignored, a wrongly typed
// one is an error.
function decodeBody(name, text) {
  const v = JSON.parse(text);
  if (v === null) return {};
  if (typeof v !== 'object' || Array.isArray(v)) throw new Error(`${name} is not a JSON object`);
  const out = {};
  for (const [key, value] of Object.entries(v)) {
    const field = key.toLowerCase();
    const kind = FIELDS[name][field];
    if (!kind || value === null) continue;
    if (!KINDS[kind](value)) throw new Error(`${name}.${field} has the wrong type`);
    out[field] = value;
  }
  return out;
}

// Splits a byte stream into messages; a bad one throws.
class MessageReader {
  constructor() {
    this.queue = new ByteQueue();
  }
  feed(d) {
    this.queue.push(d);
    const out = [];
    while (this.queue.length >= 9) {
      const h = this.queue.peek(9);
      const name = NAMES[String.fromCharCode(h[0])];
      if (!name) throw new Error(`unknown message type 0x${h[0].toString(16)}`);
      const len = h.readBigInt64BE(1);
      if (len < 0n || len > BigInt(MAX_MESSAGE)) throw new Error(`message length ${len}`);
      if (this.queue.length < 9 + Number(len)) break;
      this.queue.take(9);
      const text = this.queue.take(Number(len)).toString('utf8');
      if (!FIELDS[name]) throw new Error(`${name} is not a client message`);
      out.push({name, body: decodeBody(name, text)});
    }
    return out;
  }
  rest() {
    return this.queue.take(this.queue.length);
  }
}

const md5 = (text) => crypto.createHash('md5').update(text).digest('hex');
const AES_KEY = crypto.pbkdf2Sync('', 'frp', 64, 16, 'sha1');
if (AES_KEY.toString('hex') !== 'cdc9dc4c472c37331281df4c232a8407') throw new Error('control key derivation is off');

// ---------------------------------------------------------------- server state

const SERVER_VERSION = '0.62.1';
const MAX_POOL = 5;
const MAX_IDLE_WORK = 32;
const FIRST_MESSAGE_MS = 10000;

const logins = [];
let pongs = 'answer';
const proxyRecords = [];
const controls = new Map();    // run id -> Control
const proxies = new Map();     // proxy name -> {record, control}
const bySubdomain = new Map(); // subdomain -> proxy

// A logged-in client: its encrypted control stream, its proxies and its
// pool of idle work connections.
class Control {
  constructor(session, stream, record, reader) {
    this.session = session;
    this.stream = stream;
    this.record = record;
    this.runId = record.run_id;
    this.proxies = new Set();
    this.pool = [];
    this.waiters = [];
    this.closed = false;
    this.cipher = null;
    this.decipher = null;
    this.ivWanted = Buffer.alloc(0);
    this.reader = new MessageReader();
    this.stream.on('close', (reason) => this.close(reason));
    this.stream.on('end', () => this.close('the client ended its control stream'));
    this.send('LoginResp', {version: SERVER_VERSION, run_id: this.runId, error: ''});
    // From here on the control stream is encrypted both ways; whatever
    // followed the Login already belongs to the encrypted part.
    const iv = crypto.randomBytes(16);
    this.stream.write(iv);
    this.cipher = crypto.createCipheriv('aes-128-cfb', AES_KEY, iv);
    const early = reader.rest();
    stream.setSink((d) => {
      stream.consumed(d.length);
      this.received(d);
    });
    if (early.length) this.received(early);
    const want = Math.min(record.pool_count, MAX_POOL);
    for (let i = 0; i < want; i++) this.send('ReqWorkConn', {});
  }
  send(name, body) {
    if (this.closed) return;
    const bytes = encode(name, body);
    this.stream.write(this.cipher ? this.cipher.update(bytes) : bytes);
  }
  received(d) {
    if (this.closed) return;
    if (!this.decipher) {
      this.ivWanted = Buffer.concat([this.ivWanted, d]);
      if (this.ivWanted.length < 16) return;
      this.decipher = crypto.createDecipheriv('aes-128-cfb', AES_KEY, this.ivWanted.subarray(0, 16));
      d = this.ivWanted.subarray(16);
      this.ivWanted = null;
    }
    let messages;
    try {
      messages = this.reader.feed(this.decipher.update(d));
    } catch (e) {
      return this.fail(e.message);
    }
    for (const m of messages) this.handle(m);
  }
  fail(why) {
    this.record.protocol_error = why;
    this.session.goAway(GOAWAY_PROTOCOL, why);
  }
  handle({name, body}) {
    if (this.closed) return;
    if (name === 'Ping') {
      this.record.pings++;
      if (pongs === 'answer') this.send('Pong', {});
      if (pongs === 'error') this.send('Pong', {error: 'pong refused by the test'});
    } else if (name === 'NewProxy') {
      this.newProxy(body);
    } else if (name === 'CloseProxy') {
      const p = proxies.get(body.proxy_name || '');
      if (p && p.control === this) closeProxy(p, 'closed by the client');
    } else {
      this.fail(`${name} on the control stream`);
    }
  }
  newProxy(m) {
    const name = m.proxy_name || '';
    const sub = (m.subdomain || '').toLowerCase();
    const refusal = (() => {
      if (!name) return 'proxy name is empty';
      if ((m.proxy_type || '') !== 'http') return `proxy type [${m.proxy_type || ''}] is not supported here`;
      if (!sub) return 'subdomain is required';
      if (sub.includes('.') || sub.includes('*')) return `'.' and '*' are not supported in subdomain`;
      if (proxies.has(name)) return `proxy [${name}] already exists`;
      if (bySubdomain.has(sub)) return `subdomain [${sub}] is already in use`;
      return '';
    })();
    const port = visitorServer.address().port;
    const remoteAddr = refusal ? '' : `${sub}.${opts.subdomainHost}${port === 80 || port === 443 ? '' : ':' + port}`;
    const record = {name, type: m.proxy_type || '', subdomain: m.subdomain || '', run_id: this.runId,
                    remote_addr: remoteAddr, state: refusal ? 'start error' : 'running', error: refusal,
                    closed_reason: '', visits: 0, use_encryption: !!m.use_encryption,
                    use_compression: !!m.use_compression};
    proxyRecords.push(record);
    if (!refusal) {
      const p = {record, control: this, name, subdomain: sub};
      proxies.set(name, p);
      bySubdomain.set(sub, p);
      this.proxies.add(p);
    }
    this.send('NewProxyResp', {proxy_name: name, remote_addr: remoteAddr, error: refusal});
  }
  // A NewWorkConn stream, idle until a visitor comes.
  addWorkConn(stream) {
    if (this.closed) return stream.reset();
    this.record.work_conns++;
    const waiter = this.waiters.shift();
    if (waiter) return waiter(stream);
    if (this.pool.length >= MAX_IDLE_WORK) return stream.reset();
    this.pool.push(stream);
    stream.once('close', () => {
      const i = this.pool.indexOf(stream);
      if (i >= 0) this.pool.splice(i, 1);
    });
  }
  // Gives a work connection to `use` (null when none came in time) and
  // asks the client for one more.
  takeWorkConn(use) {
    const stream = this.pool.shift();
    if (!this.closed) this.send('ReqWorkConn', {});
    if (stream) return use(stream);
    if (this.closed) return use(null);
    const timer = setTimeout(() => {
      const i = this.waiters.indexOf(waiter);
      if (i >= 0) this.waiters.splice(i, 1);
      use(null);
    }, opts.workWaitMs);
    const waiter = (s) => {
      clearTimeout(timer);
      use(s);
    };
    this.waiters.push(waiter);
  }
  close(reason) {
    if (this.closed) return;
    this.closed = true;
    this.record.state = 'closed';
    this.record.closed_reason = reason;
    if (controls.get(this.runId) === this) controls.delete(this.runId);
    for (const p of [...this.proxies]) closeProxy(p, reason);
    for (const s of this.pool.splice(0)) s.reset();
    for (const w of this.waiters.splice(0)) w(null);
    this.stream.reset();
  }
}

function closeProxy(p, reason) {
  p.record.state = 'closed';
  p.record.closed_reason = reason;
  p.control.proxies.delete(p);
  if (proxies.get(p.name) === p) proxies.delete(p.name);
  if (bySubdomain.get(p.subdomain) === p) bySubdomain.delete(p.subdomain);
}

function login(session, stream, m, reader) {
  const record = {run_id: '', prev_run_id: m.run_id || '', version: m.version || '', hostname: m.hostname || '',
                  os: m.os || '', arch: m.arch || '', user: m.user || '', client_id: m.client_id || '',
                  metas: m.metas || {}, pool_count: m.pool_count || 0, timestamp: m.timestamp || 0,
                  transport: session.transport, error: '', state: 'refused', closed_reason: '', pings: 0,
                  work_conns: 0, at: Date.now()};
  logins.push(record);
  const v = /^(\d+)\.(\d+)\.(\d+)$/.exec(record.version);
  if (!v || Number(v[1]) * 1e6 + Number(v[2]) * 1e3 + Number(v[3]) < 18000) {
    record.error = `incompatible client version [${record.version}]`;
  } else if ((m.privilege_key || '') !== md5(String(record.timestamp))) {
    record.error = 'token in login doesn\'t match token from configuration';
  } else if (!opts.token || (record.metas.wanderkin_tunnel_token || '') !== opts.token) {
    record.error = 'invalid tunnel token';
  }
  if (record.error) {
    stream.write(encode('LoginResp', {version: SERVER_VERSION, run_id: '', error: record.error}));
    stream.end();
    session.goAway(GOAWAY_NORMAL, 'login refused');
    return;
  }
  // A reconnect names its previous run: that control and its proxies go
  // first, so the proxies can be registered again.
  const old = record.prev_run_id && controls.get(record.prev_run_id);
  if (old) {
    old.close('replaced by a new login');
    if (old.session !== session) old.session.close('replaced by a new login');
  }
  record.run_id = crypto.randomBytes(8).toString('hex');
  record.state = 'online';
  controls.set(record.run_id, new Control(session, stream, record, reader));
}

// The first message on every new stream says what the stream is for.
function acceptStream(session, stream) {
  const reader = new MessageReader();
  const timer = setTimeout(() => stream.reset(), FIRST_MESSAGE_MS);
  stream.once('close', () => clearTimeout(timer));
  stream.setSink((d) => {
    stream.consumed(d.length);
    let messages;
    try {
      messages = reader.feed(d);
    } catch (e) {
      clearTimeout(timer);
      return session.goAway(GOAWAY_PROTOCOL, e.message);
    }
    if (!messages.length) return;
    clearTimeout(timer);
    const [first, ...later] = messages;
    if (first.name === 'Login') {
      if (later.length) return session.goAway(GOAWAY_PROTOCOL, 'messages before the LoginResp');
      return login(session, stream, first.body, reader);
    }
    if (first.name === 'NewWorkConn') {
      const control = controls.get(first.body.run_id || '');
      if (!control) return stream.reset();
      // Bytes past the NewWorkConn are the start of the relayed data.
      const early = reader.rest();
      stream.setSink(null);
      if (early.length) stream.received(early);
      return control.addWorkConn(stream);
    }
    stream.reset();
  });
}

// ---------------------------------------------------------------- control port

const WS_PATH = Buffer.from('GET /~!frp');

function firstBytes(b) {
  const n = Math.min(b.length, WS_PATH.length);
  if (b.subarray(0, n).equals(WS_PATH.subarray(0, n))) return b.length >= WS_PATH.length ? 'websocket' : undefined;
  if (b[0] === 0x16) return 'tls';
  if (b[0] === 0x17) return 'tls17';
  return 'plain';
}

// Sorts a connection by its first bytes, layer by layer (`layers` names
// those already taken off), until the yamux session inside.
function sortConn(conn, initial, layers) {
  collect(conn, initial, 64, opts.firstBytesMs, firstBytes, (kind, bytes) => {
    if (!kind) return;
    const hasTls = layers.some((l) => l.startsWith('tls'));
    if (kind === 'websocket') {
      if (!opts.websocket || layers.includes('websocket')) return conn.destroy();
      return acceptWebSocket(conn, bytes, (ws) => sortConn(ws, Buffer.alloc(0), [...layers, 'websocket']));
    }
    if (kind === 'tls' || kind === 'tls17') {
      if (opts.tls === 'off' || hasTls) return conn.destroy();
      const joined = new Joined(conn, kind === 'tls17' ? bytes.subarray(1) : bytes);
      const secure = new tls.TLSSocket(joined, {isServer: true, secureContext});
      secure.on('error', () => secure.destroy());
      return sortConn(secure, Buffer.alloc(0), [...layers, kind]);
    }
    if (opts.tls === 'force' && !hasTls) return conn.destroy();
    const session = new Session(new Joined(conn, bytes), layers.join('+') || 'tcp');
    session.on('stream', (s) => acceptStream(session, s));
  });
}

const controlServer = net.createServer((socket) => sortConn(socket, Buffer.alloc(0), []));

// ---------------------------------------------------------------- visitor port

function testPath(conn, head) {
  const route = `${head.method} ${head.target}`;
  if (route === 'GET /__logins') return answer(conn, 200, JSON.stringify(logins), 'application/json');
  if (route === 'GET /__proxies') return answer(conn, 200, JSON.stringify(proxyRecords), 'application/json');
  if (route === 'POST /__drop') {
    const n = sessions.size;
    for (const s of [...sessions]) s.close('dropped by the test');
    return answer(conn, 200, JSON.stringify({dropped: n}), 'application/json');
  }
  const mode = /^POST \/__pongs\/(answer|silent|error)$/.exec(route);
  if (mode) {
    pongs = mode[1];
    return answer(conn, 204, '');
  }
  return answer(conn, 404, 'no such test path');
}

// The request head as a reverse proxy passes it on: the visitor's address
// added to X-Forwarded-For, one request per connection unless upgrading.
function forwardedHead(head, visitorAddr) {
  const upgrade = /(^|,)\s*upgrade\s*($|,)/i.test(head.get('connection'));
  const hop = upgrade ? [] : ['connection', 'keep-alive', 'proxy-connection'];
  const lines = [`${head.method} ${head.target} ${head.version}`];
  let xff = '';
  for (const [n, v] of head.headers) {
    const low = n.toLowerCase();
    if (low === 'x-forwarded-for') xff = xff ? `${xff}, ${v}` : v;
    else if (!hop.includes(low)) lines.push(`${n}: ${v}`);
  }
  lines.push(`X-Forwarded-For: ${xff ? xff + ', ' : ''}${visitorAddr}`);
  if (!upgrade) lines.push('Connection: close');
  return Buffer.from(lines.join('\r\n') + '\r\n\r\n', 'latin1');
}

function relay(visitor, stream, proxy, head, rest) {
  let back = 0;
  stream.write(encode('StartWorkConn', {proxy_name: proxy.name, src_addr: visitor.remoteAddress,
                                        src_port: visitor.remotePort, dst_addr: visitor.localAddress,
                                        dst_port: visitor.localPort, error: ''}));
  stream.write(forwardedHead(head, visitor.remoteAddress));
  if (rest.length) stream.write(rest);
  stream.setSink((d) => {
    back += d.length;
    if (visitor.destroyed) return stream.consumed(d.length);
    visitor.write(d, () => stream.consumed(d.length));
  });
  let finished = false;
  const finish = () => {
    if (finished) return;
    finished = true;
    if (back === 0 && !visitor.destroyed) return answer(visitor, 502, 'the work connection closed without an answer');
    visitor.end();
  };
  stream.on('end', finish);
  stream.on('close', (reason) => {
    if (reason === 'reset by the client' && back > 0) visitor.destroy();
    else finish();
  });
  visitor.on('data', (d) => {
    if (!stream.write(d)) visitor.pause();
  });
  stream.on('drain', () => visitor.resume());
  visitor.on('end', () => stream.end());
  visitor.on('close', () => stream.end());
  visitor.resume();
}

const visitorServer = net.createServer({allowHalfOpen: true}, (visitor) => {
  visitor.on('error', () => {});
  collect(visitor, Buffer.alloc(0), 65536, 10000, headEnd, (ok, bytes) => {
    if (!ok) return;
    const {head, rest} = splitHead(bytes);
    if (!head) return answer(visitor, 400, 'malformed request');
    const host = head.get('host').toLowerCase().replace(/:\d+$/, '');
    const suffix = '.' + opts.subdomainHost;
    if (!host.endsWith(suffix)) return testPath(visitor, head);
    const sub = host.slice(0, -suffix.length);
    const proxy = bySubdomain.get(sub);
    if (!proxy) return answer(visitor, 404, `no proxy for ${host}`);
    proxy.record.visits++;
    proxy.control.takeWorkConn((stream) => {
      if (!stream) return answer(visitor, 502, 'no work connection came');
      if (visitor.destroyed) return proxy.control.addWorkConn(stream);
      relay(visitor, stream, proxy, head, rest);
    });
  });
});

// ---------------------------------------------------------------- start

process.on('uncaughtException', (e) => process.stderr.write(`tunnel_server: ${e.stack || e}\n`));

controlServer.listen(opts.port, '127.0.0.1', () => {
  visitorServer.listen(opts.visitorPort, '127.0.0.1', () => {
    process.stdout.write(JSON.stringify({port: controlServer.address().port,
                                         visitor_port: visitorServer.address().port,
                                         ca: certFile, server_name: SERVER_NAME}) + '\n');
  });
});
// End with the test that started us.
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();

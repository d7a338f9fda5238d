// An outside service for tests (a maps or routing API, a geocoder, a web
// page): an http server on 127.0.0.1 whose answers the test scripts and
// whose received requests the test reads back.
//
//   node scripted_service.js
//
// Prints {"port"} when ready. Control paths (never scripted):
//   POST /__script    {"method", "path", "status", "body", "headers": {..},
//                      "delay_ms", "repeat"}: the answer to method + path
//                      (query ignored); a later script for them replaces it.
//                      "repeat" sends the body that many times;
//                      "body_has" answers only requests whose body holds
//                      that text (such a script wins over one without).
//                      "times" answers only that many requests, then gives
//                      way to the next script for them: such scripts queue
//                      in order ahead of the one without "times", which a
//                      later one of its kind replaces.
//   GET  /__received  every other request so far, in order:
//                      [{"method", "path", "query", "headers", "body"}]
//   POST /__reset     forgets scripts and requests.
// A request nothing is scripted for gets 404 {"error": "nothing scripted"}.
'use strict';

const http = require('http');

let scripts = new Map();
let received = [];

function readBody(req) {
  return new Promise((resolve) => {
    const parts = [];
    req.on('data', (d) => parts.push(d));
    req.on('end', () => resolve(Buffer.concat(parts).toString('utf8')));
  });
}

const server = http.createServer(async (req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  const body = await readBody(req);
  if (url.pathname === '/__script' && req.method === 'POST') {
    const s = JSON.parse(body);
    const key = `${s.method || 'GET'} ${s.path} ${s.body_has || ''}`;
    const entry = scripts.get(key) || {counted: [], standing: null};
    if (s.times > 0) entry.counted.push(Object.assign({left: s.times}, s)); else entry.standing = s;
    scripts.set(key, entry);
    res.writeHead(204).end();
    return;
  }
  if (url.pathname === '/__received') {
    // With its length: the tests' HTTP client reads no chunked bodies.
    const text = JSON.stringify(received);
    res.writeHead(200, {'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text)}).end(text);
    return;
  }
  if (url.pathname === '/__reset' && req.method === 'POST') {
    scripts = new Map();
    received = [];
    res.writeHead(204).end();
    return;
  }
  received.push({method: req.method, path: url.pathname, query: url.search.replace(/^\?/, ''),
                 headers: req.headers, body});
  const route = `${req.method} ${url.pathname} `;
  const next = (entry) => (entry ? entry.counted[0] || entry.standing : null);
  let entry = null;
  for (const [key, e] of scripts) {
    const script = next(e);
    if (key.startsWith(route) && script && script.body_has && body.includes(script.body_has)) entry = e;
  }
  if (!entry) entry = scripts.get(route);
  const s = next(entry);
  if (s && s === entry.counted[0] && --s.left === 0) entry.counted.shift();
  if (!s) {
    res.writeHead(404, {'Content-Type': 'application/json'}).end('{"error":"nothing scripted"}');
    return;
  }
  const answer = () => {
    if (res.destroyed) return;
    const text = (s.body || '').repeat(s.repeat || 1);
    res.writeHead(s.status || 200, Object.assign({'Content-Type': 'application/json'}, s.headers || {}));
    res.end(text);
  };
  if (s.delay_ms) setTimeout(answer, s.delay_ms); else answer();
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({port: server.address().port}) + '\n');
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();

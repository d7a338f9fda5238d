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
//                      "repeat" sends the body that many times.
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
    scripts.set(`${s.method || 'GET'} ${s.path}`, s);
    res.writeHead(204).end();
    return;
  }
  if (url.pathname === '/__received') {
    // With its length: the tests' plain client reads no chunked bodies.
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
  const s = scripts.get(`${req.method} ${url.pathname}`);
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

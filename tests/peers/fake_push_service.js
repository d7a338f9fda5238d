// A browser push service for tests: an https server on 127.0.0.1 that
// decrypts each message with http_ece (an independent RFC 8291 receiver),
// verifies its VAPID token with the key it names, and answers with the
// status written in the endpoint's path (/push/<status>/<name>).
//
//   node fake_push_service.js --cert cert.pem --key key.pem --log received.jsonl
//
// Prints one line when ready: {"port", "p256dh", "auth"} (the subscription
// keys to register), then appends one JSON line per request to the log.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const https = require('https');
const ece = require('http_ece');

function arg(name) {
  const i = process.argv.indexOf('--' + name);
  if (i < 0 || i + 1 >= process.argv.length) throw new Error('missing --' + name);
  return process.argv[i + 1];
}

const logFile = arg('log');
const receiver = crypto.createECDH('prime256v1');
receiver.generateKeys();
const authSecret = crypto.randomBytes(16);

function b64urlJSON(part) {
  return JSON.parse(Buffer.from(part, 'base64url').toString('utf8'));
}

// {valid, claims, k, error}
function checkVapid(header) {
  const m = /^vapid t=([^,\s]+),\s*k=([A-Za-z0-9_-]+)$/.exec(header || '');
  if (!m) return {valid: false, error: 'malformed Authorization header'};
  const [head, claims, sig] = m[1].split('.');
  const point = Buffer.from(m[2], 'base64url');
  if (point.length !== 65 || point[0] !== 4) return {valid: false, error: 'k is not an uncompressed P-256 point'};
  const key = crypto.createPublicKey({
    key: {kty: 'EC', crv: 'P-256', x: point.subarray(1, 33).toString('base64url'),
          y: point.subarray(33).toString('base64url')},
    format: 'jwk',
  });
  const valid = crypto.verify('sha256', Buffer.from(head + '.' + claims), {key, dsaEncoding: 'ieee-p1363'},
                              Buffer.from(sig || '', 'base64url'));
  return {valid, header: b64urlJSON(head), claims: b64urlJSON(claims), k: m[2]};
}

const server = https.createServer({cert: fs.readFileSync(arg('cert')), key: fs.readFileSync(arg('key'))},
                                  (req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const m = /^\/push\/(\d{3})\//.exec(req.url);
    const status = m ? Number(m[1]) : 404;
    const record = {
      method: req.method,
      path: req.url,
      status,
      ttl: req.headers['ttl'] || null,
      content_encoding: req.headers['content-encoding'] || null,
      vapid: checkVapid(req.headers['authorization']),
    };
    try {
      record.payload = ece.decrypt(Buffer.concat(chunks), {
        version: 'aes128gcm',
        privateKey: receiver,
        authSecret: authSecret.toString('base64url'),
      }).toString('utf8');
    } catch (e) {
      record.decrypt_error = String(e && e.message || e);
    }
    // Written before answering, so a sender that has its answer finds the record.
    fs.appendFileSync(logFile, JSON.stringify(record) + '\n');
    res.writeHead(status, {'Content-Type': 'text/plain'});
    res.end(status < 300 ? '' : 'refused');
  });
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(JSON.stringify({
    port: server.address().port,
    p256dh: receiver.getPublicKey().toString('base64url'),
    auth: authSecret.toString('base64url'),
  }) + '\n');
});
// End with the test that started us.
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();

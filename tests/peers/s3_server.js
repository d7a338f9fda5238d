// An S3-compatible server for tests: s3rver on 127.0.0.1 on a free port,
// with its objects as files under --dir. s3rver does not check Signature
// Version 4, so every request is first re-signed here with an independent
// signer (@smithy/signature-v4) and refused with 403 SignatureDoesNotMatch
// unless the signatures agree.
//
//   node s3_server.js --dir <folder> --bucket <name>
//
// Access key and secret are both "S3RVER". Prints one line when ready:
// {"port"}; stops when its standard input closes.
'use strict';

const http = require('http');
const S3rver = require('s3rver');
const { SignatureV4 } = require('@smithy/signature-v4');
const { Hash } = require('@smithy/hash-node');

const kAccessKey = 'S3RVER';
const kSecret = 'S3RVER';

function arg(name) {
  const i = process.argv.indexOf('--' + name);
  if (i < 0 || i + 1 >= process.argv.length) throw new Error('missing --' + name);
  return process.argv[i + 1];
}

// "AWS4-HMAC-SHA256 Credential=AK/date/region/service/aws4_request, SignedHeaders=a;b, Signature=hex"
function parseAuthorization(value) {
  const m = /^AWS4-HMAC-SHA256 Credential=([^/]+)\/(\d{8})\/([^/]+)\/([^/]+)\/aws4_request, ?SignedHeaders=([^,]+), ?Signature=([0-9a-f]{64})$/.exec(value || '');
  if (!m) return null;
  return { accessKey: m[1], region: m[3], service: m[4], signedHeaders: m[5].split(';'), signature: m[6] };
}

function amzDate(text) {
  const m = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(text || '');
  if (!m) return null;
  return new Date(Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]));
}

async function signatureMatches(req) {
  const auth = parseAuthorization(req.headers.authorization);
  const date = amzDate(req.headers['x-amz-date']);
  if (!auth || !date || auth.accessKey !== kAccessKey) return false;
  const url = new URL(req.url, 'http://' + req.headers.host);
  const headers = {};
  for (const h of auth.signedHeaders) headers[h] = req.headers[h] === undefined ? '' : String(req.headers[h]);
  const query = {};
  for (const [k, v] of url.searchParams) query[k] = v;
  const signer = new SignatureV4({
    credentials: { accessKeyId: kAccessKey, secretAccessKey: kSecret },
    region: auth.region,
    service: auth.service,
    sha256: Hash.bind(null, 'sha256'),
    uriEscapePath: false,
    applyChecksum: false,
  });
  const signed = await signer.sign(
    { method: req.method, protocol: 'http:', hostname: url.hostname, port: url.port, path: url.pathname, query, headers },
    { signingDate: date, unsignableHeaders: new Set(), signableHeaders: new Set(auth.signedHeaders) },
  );
  const mine = /Signature=([0-9a-f]{64})/.exec(signed.headers.authorization || '');
  return mine !== null && mine[1] === auth.signature;
}

const s3 = new S3rver({ silent: true, directory: arg('dir'), configureBuckets: [{ name: arg('bucket') }] });
const handle = s3.callback();

s3.configureBuckets().then(() => {
  const server = http.createServer((req, res) => {
    signatureMatches(req).then(
      (ok) => {
        if (ok) return handle(req, res);
        res.writeHead(403, { 'Content-Type': 'application/xml' });
        res.end('<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>SignatureDoesNotMatch</Code></Error>');
      },
      (err) => {
        res.writeHead(500);
        res.end(String(err));
      },
    );
  });
  server.listen(0, '127.0.0.1', () => process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n'));
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();

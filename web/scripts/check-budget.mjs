// Fails the build when the JavaScript that /trips needs at start, or the CSS,
// grows past its budget (gzipped sizes, from Vite's manifest).
import { readFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';

const JS_BUDGET = 150 * 1024;
const CSS_BUDGET = 30 * 1024;
const dist = new URL('../dist/', import.meta.url);
const manifest = JSON.parse(readFileSync(new URL('.vite/manifest.json', dist), 'utf8'));

const gz = (file) => gzipSync(readFileSync(new URL(file, dist))).length;

// The entry, its static imports, and the trips screen with its own imports.
function closure(keys) {
  const seen = new Set();
  const walk = (key) => {
    if (seen.has(key)) return;
    seen.add(key);
    for (const dep of manifest[key].imports ?? []) walk(dep);
  };
  keys.forEach(walk);
  return [...seen].map((k) => manifest[k]);
}

const entry = Object.keys(manifest).find((k) => manifest[k].isEntry);
const trips = Object.keys(manifest).find((k) => k.endsWith('screens/Trips.svelte'));
const chunks = closure([entry, trips].filter(Boolean));
const js = chunks.reduce((n, c) => n + gz(c.file), 0);
const css = [...new Set(chunks.flatMap((c) => c.css ?? []))].reduce((n, f) => n + gz(f), 0);
const kb = (n) => `${(n / 1024).toFixed(1)} kB`;
console.log(`budget: initial JS for /trips ${kb(js)} of ${kb(JS_BUDGET)}, CSS ${kb(css)} of ${kb(CSS_BUDGET)} (gzipped)`);
if (js > JS_BUDGET || css > CSS_BUDGET) {
  console.error('budget: over budget');
  process.exit(1);
}

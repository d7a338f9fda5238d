// install.sh names the hub's download address; it is taken from the server's
// own definition (kDefaultHubURL) so the two never drift apart.
import { readFileSync } from 'node:fs';

export function hubURL() {
  if (process.env.WANDERKIN_HUB_URL) return process.env.WANDERKIN_HUB_URL;
  const header = new URL('../../src/config/config.h', import.meta.url);
  const m = /kDefaultHubURL\s*=\s*"([^"]+)"/.exec(readFileSync(header, 'utf8'));
  if (!m) throw new Error('kDefaultHubURL not found in src/config/config.h');
  return m[1];
}

export function fillInstaller(text, base = hubURL()) {
  return text.replaceAll('@HUB_URL@', base);
}

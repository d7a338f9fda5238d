// Wanderkin service worker: keeps the app shell for offline starts; API calls
// always go to the network.
const CACHE = 'wanderkin-shell-v1';

self.addEventListener('install', (event) => {
  self.skipWaiting();
  event.waitUntil(
    caches
      .open(CACHE)
      .then((cache) => cache.add('/'))
      .catch(() => {}),
  );
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    (async () => {
      await self.clients.claim();
      const names = await caches.keys();
      await Promise.all(names.filter((n) => n !== CACHE).map((n) => caches.delete(n)));
    })(),
  );
});

const STATIC_DESTINATIONS = new Set(['script', 'style', 'font', 'image']);

// Each release adds files under new names. A put moves an entry to the end,
// and every file in use is put again when revalidated, so the entries at the
// front are the ones longest unused: those go beyond the limit.
const CACHE_LIMIT = 300;

async function store(cache, key, response) {
  await cache.put(key, response);
  const keys = await cache.keys();
  await Promise.all(keys.slice(0, Math.max(0, keys.length - CACHE_LIMIT)).map((k) => cache.delete(k)));
}

// Every page is the same index.html, so the latest one fetched is the shell
// an offline start gets, naming the built files that are cached beside it.
async function networkFirstNavigation(request) {
  try {
    const response = await fetch(request);
    const type = response.headers.get('Content-Type') || '';
    if (response.ok && type.startsWith('text/html')) {
      const copy = response.clone();
      caches.open(CACHE).then((cache) => cache.put('/', copy)).catch(() => {});
    }
    return response;
  } catch (err) {
    const cached = await caches.match('/', { cacheName: CACHE });
    return cached || fetch(request);
  }
}

async function staleWhileRevalidate(event) {
  const cache = await caches.open(CACHE);
  // Built files are stored once whatever coding they came in; their Vary
  // header must not hide them from a request that names a coding.
  const cached = await cache.match(event.request, { ignoreVary: true });
  const fresh = fetch(event.request).then((response) => {
    if (response && response.ok) store(cache, event.request, response.clone()).catch(() => {});
    return response;
  });
  if (cached) {
    event.waitUntil(fresh.catch(() => {}));
    return cached;
  }
  return fresh;
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  if (new URL(request.url).origin !== self.location.origin) return;
  if (request.mode === 'navigate') {
    event.respondWith(networkFirstNavigation(request));
  } else if (STATIC_DESTINATIONS.has(request.destination)) {
    event.respondWith(staleWhileRevalidate(event));
  }
});

// The page names the built files it loaded before this worker controlled it;
// those not cached yet are fetched now. Only this origin's /assets/, and a
// bounded number of them.
const KEEP_LIMIT = 200;

async function keep(urls) {
  const cache = await caches.open(CACHE);
  const wanted = urls
    .filter((u) => typeof u === 'string')
    .slice(0, KEEP_LIMIT)
    .map((u) => new URL(u, self.location.origin))
    .filter((url) => url.origin === self.location.origin && url.pathname.startsWith('/assets/'));
  await Promise.all(
    wanted.map(async (url) => {
      if (await cache.match(url.href, { ignoreVary: true })) return;
      const response = await fetch(url.href);
      if (response.ok) await store(cache, url.href, response);
    }).map((p) => p.catch(() => {})),
  );
}

self.addEventListener('message', (event) => {
  const data = event.data;
  if (data && data.type === 'keep' && Array.isArray(data.urls)) event.waitUntil(keep(data.urls));
});

self.addEventListener('push', (event) => {
  let data = {};
  try {
    data = (event.data && event.data.json()) || {};
  } catch (err) {
    data = {};
  }
  if (typeof data !== 'object' || data === null) data = {};
  const title = data.title || 'Wanderkin';
  event.waitUntil(
    self.registration.showNotification(title, {
      body: data.body || '',
      icon: '/icon-192.png',
      badge: '/icon-192.png',
      data: { url: data.url || '/' },
    }),
  );
});

self.addEventListener('notificationclick', (event) => {
  event.notification.close();
  const url = (event.notification.data && event.notification.data.url) || '/';
  event.waitUntil(
    (async () => {
      const windows = await self.clients.matchAll({ type: 'window', includeUncontrolled: true });
      if (windows.length > 0) {
        windows[0].postMessage({ type: 'navigate', url });
        return windows[0].focus();
      }
      return self.clients.openWindow(url);
    })(),
  );
});

import './app.css';
import { mount } from 'svelte';
import App from './App.svelte';
import { initAuth, refreshMe, signedIn } from './lib/auth.svelte';
import { initConnectivity } from './lib/connectivity.svelte';
import { initLang } from './lib/i18n/index.svelte';
import { navigate, startRouter } from './lib/router.svelte';
import { routes, notFound, prefetched } from './routes';
import { clickTarget } from './features/push/navigate';
import { keepFresh } from './features/push/client';

async function boot(): Promise<void> {
  await initLang();
  initAuth((url) => navigate(url, true));
  initConnectivity();
  mount(App, { target: document.getElementById('app')! });
  startRouter(routes, notFound, signedIn);
  void refreshMe(true);
  addEventListener('focus', () => void refreshMe());

  const worker = 'serviceWorker' in navigator && isSecureContext && !import.meta.env.DEV;
  // The screens most used offline are fetched while the browser is idle, then
  // handed to the service worker with everything else this page loaded.
  const idle = window.requestIdleCallback ?? ((f: () => void) => setTimeout(f, 2000));
  idle(async () => {
    await Promise.allSettled(prefetched.map((load) => load()));
    if (worker) void keepBuiltFiles();
  });

  if (worker) {
    navigator.serviceWorker.register('/sw.js').catch(() => {});
    // A notification was clicked while the app was open (a reminder names its trip's to-dos).
    navigator.serviceWorker.addEventListener('message', (e) => {
      const target = clickTarget(e.data);
      if (target) navigate(target);
    });
    // A subscription the server lost comes back within a day.
    if (signedIn()) setTimeout(() => void keepFresh().catch(() => {}), 5000);
  }
}

// Files fetched before the service worker controlled this page went past it;
// it fetches those it lacks, so an offline start finds every one.
async function keepBuiltFiles(): Promise<void> {
  const registration = await navigator.serviceWorker.ready;
  const urls = performance
    .getEntriesByType('resource')
    .map((entry) => new URL(entry.name))
    .filter((url) => url.origin === location.origin && url.pathname.startsWith('/assets/'))
    .map((url) => url.pathname);
  registration.active?.postMessage({ type: 'keep', urls: [...new Set(urls)] });
}

void boot();

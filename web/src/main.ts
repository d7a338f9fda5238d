import './app.css';
import { mount } from 'svelte';
import App from './App.svelte';
import { initAuth, refreshMe, signedIn } from './lib/auth.svelte';
import { initConnectivity } from './lib/connectivity.svelte';
import { initLang } from './lib/i18n/index.svelte';
import { navigate, startRouter } from './lib/router.svelte';
import { routes, notFound, prefetched } from './routes';

async function boot(): Promise<void> {
  await initLang();
  initAuth((url) => navigate(url, true));
  initConnectivity();
  mount(App, { target: document.getElementById('app')! });
  startRouter(routes, notFound, signedIn);
  void refreshMe(true);
  addEventListener('focus', () => void refreshMe());

  // The screens most used offline are fetched while the browser is idle.
  const idle = window.requestIdleCallback ?? ((f: () => void) => setTimeout(f, 2000));
  idle(() => prefetched.forEach((load) => void load()));

  if ('serviceWorker' in navigator && isSecureContext && !import.meta.env.DEV) {
    navigator.serviceWorker.register('/sw.js').catch(() => {});
    navigator.serviceWorker.addEventListener('message', (e) => {
      if (e.data?.type === 'navigate' && typeof e.data.url === 'string') navigate(e.data.url);
    });
  }
}

void boot();

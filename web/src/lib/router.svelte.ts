// A small history router: a table of path patterns to lazily loaded screens.
import type { Component } from 'svelte';

export interface RouteDef {
  pattern: string; // "/trips/:id/plan"
  load: () => Promise<{ default: Component<any> }>;
  auth: boolean;
  redirect?: (params: Record<string, string>) => string;
}

export interface Match {
  route: RouteDef;
  params: Record<string, string>;
}

export function matchPath(routes: RouteDef[], path: string): Match | null {
  const segs = path.replace(/\/+$/, '').split('/').filter(Boolean);
  for (const route of routes) {
    const parts = route.pattern.split('/').filter(Boolean);
    if (parts.length !== segs.length) continue;
    const params: Record<string, string> = {};
    let ok = true;
    for (let i = 0; i < parts.length; i++) {
      if (parts[i].startsWith(':')) params[parts[i].slice(1)] = decodeURIComponent(segs[i]);
      else if (parts[i] !== segs[i]) {
        ok = false;
        break;
      }
    }
    if (ok) return { route, params };
  }
  return null;
}

export const current = $state<{
  path: string;
  query: URLSearchParams;
  params: Record<string, string>;
  screen: Component<any> | null;
  key: number;
}>({ path: '/', query: new URLSearchParams(), params: {}, screen: null, key: 0 });

let table: RouteDef[] = [];
let notFound: RouteDef['load'];
let isSignedIn: () => boolean = () => false;
const scrolls = new Map<string, number>();
let seq = 0;

export function navigate(url: string, replace = false): void {
  const u = new URL(url, location.href);
  if (u.origin !== location.origin) {
    location.assign(u.href);
    return;
  }
  scrolls.set(location.pathname + location.search, scrollY);
  if (replace) history.replaceState(null, '', u.pathname + u.search + u.hash);
  else history.pushState(null, '', u.pathname + u.search + u.hash);
  void resolve(false);
}

async function resolve(restoreScroll: boolean): Promise<void> {
  const mySeq = ++seq;
  const path = location.pathname;
  const m = matchPath(table, path);
  if (m?.route.redirect) {
    navigate(m.route.redirect(m.params), true);
    return;
  }
  if (m && m.route.auth && !isSignedIn()) {
    sessionStorage.setItem('wk.returnTo', path + location.search);
    navigate('/login', true);
    return;
  }
  const mod = await (m ? m.route.load() : notFound());
  if (mySeq !== seq) return;
  current.path = path;
  current.query = new URLSearchParams(location.search);
  current.params = m?.params ?? {};
  current.screen = mod.default;
  current.key++;
  requestAnimationFrame(() => {
    scrollTo(0, restoreScroll ? (scrolls.get(path + location.search) ?? 0) : 0);
    document.querySelector<HTMLElement>('main h1')?.focus();
  });
}

// Where to go after pairing: the page that sent the visitor to /login.
export function takeReturnTo(): string {
  const to = sessionStorage.getItem('wk.returnTo');
  sessionStorage.removeItem('wk.returnTo');
  return to && to.startsWith('/') && !to.startsWith('//') ? to : '/trips';
}

export function startRouter(routes: RouteDef[], fallback: RouteDef['load'], signedIn: () => boolean): void {
  table = routes;
  notFound = fallback;
  isSignedIn = signedIn;
  history.scrollRestoration = 'manual';
  addEventListener('popstate', () => void resolve(true));
  document.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
    const a = (e.target as Element).closest?.('a');
    if (!a || a.target || a.hasAttribute('download') || a.getAttribute('rel') === 'external') return;
    const href = a.getAttribute('href');
    if (!href || href.startsWith('#')) return;
    const u = new URL(href, location.href);
    if (u.origin !== location.origin || u.pathname.startsWith('/api/')) return;
    e.preventDefault();
    navigate(u.pathname + u.search + u.hash);
  });
  void resolve(true);
}

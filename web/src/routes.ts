// Every screen of the app: path pattern, lazily loaded module, whether a
// paired device is needed.
import type { RouteDef } from './lib/router.svelte';

export const routes: RouteDef[] = [
  { pattern: '/', load: () => import('./screens/Trips.svelte'), auth: true, redirect: () => '/trips' },
  { pattern: '/login', load: () => import('./screens/Login.svelte'), auth: false },
  { pattern: '/pair', load: () => import('./screens/Pair.svelte'), auth: false },
  { pattern: '/verify', load: () => import('./screens/Verify.svelte'), auth: false },
  { pattern: '/trips', load: () => import('./screens/Trips.svelte'), auth: true },
  { pattern: '/trips/new', load: () => import('./screens/NewTrip.svelte'), auth: true },
  { pattern: '/trips/:id', load: () => import('./screens/Plan.svelte'), auth: true, redirect: (p) => `/trips/${encodeURIComponent(p.id)}/plan` },
  { pattern: '/trips/:id/plan', load: () => import('./screens/Plan.svelte'), auth: true },
  { pattern: '/trips/:id/people', load: () => import('./screens/People.svelte'), auth: true },
  { pattern: '/account', load: () => import('./screens/Account.svelte'), auth: true },
];

export const notFound = () => import('./screens/NotFound.svelte');

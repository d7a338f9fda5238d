// Every screen of the app: path pattern, lazily loaded module, whether a
// paired device is needed.
import type { RouteDef } from './lib/router.svelte';

const trips = () => import('./features/trips/screens/Trips.svelte');
const plan = () => import('./features/itinerary/screens/Plan.svelte');
const places = () => import('./features/places/screens/PlacesScreen.svelte');
const inbox = () => import('./features/inbox/screens/Inbox.svelte');
const tripPhotos = () => import('./features/photos/screens/TripPhotos.svelte');

export const routes: RouteDef[] = [
  { pattern: '/', load: trips, auth: true, redirect: () => '/trips' },
  { pattern: '/login', load: () => import('./features/pair/screens/Login.svelte'), auth: false },
  { pattern: '/pair', load: () => import('./features/pair/screens/Pair.svelte'), auth: false },
  { pattern: '/verify', load: () => import('./features/pair/screens/Verify.svelte'), auth: false },
  { pattern: '/trips', load: trips, auth: true },
  { pattern: '/trips/new', load: () => import('./features/trips/screens/NewTrip.svelte'), auth: true },
  { pattern: '/trips/:id', load: plan, auth: true, redirect: (p) => `/trips/${encodeURIComponent(p.id)}/plan` },
  { pattern: '/trips/:id/plan', load: plan, auth: true },
  { pattern: '/trips/:id/people', load: () => import('./features/trips/screens/People.svelte'), auth: true },
  // trip tabs
  { pattern: '/trips/:id/review', load: () => import('./features/review/screens/Review.svelte'), auth: true },

  // places, events, inbox, share
  { pattern: '/places', load: places, auth: true },
  { pattern: '/places/:id', load: () => import('./features/places/screens/PlaceScreen.svelte'), auth: true },
  { pattern: '/events', load: () => import('./features/events/screens/Events.svelte'), auth: true },
  { pattern: '/inbox', load: inbox, auth: true },
  // Shares arrive before pairing too: the screen keeps them until then.
  { pattern: '/share', load: () => import('./features/share/screens/Share.svelte'), auth: false },
  { pattern: '/more', load: () => import('./screens/More.svelte'), auth: true },

  // settings, account, owner
  { pattern: '/account', load: () => import('./features/auth/screens/Account.svelte'), auth: true },
  { pattern: '/settings', load: () => import('./features/settings/screens/Settings.svelte'), auth: true },
  { pattern: '/owner', load: () => import('./features/owner/screens/Owner.svelte'), auth: true },

  // photos and albums
  { pattern: '/albums', load: () => import('./features/albums/screens/Albums.svelte'), auth: true },
  { pattern: '/albums/:id', load: () => import('./features/albums/screens/Album.svelte'), auth: true },
  { pattern: '/trips/:id/photos', load: tripPhotos, auth: true },

  // to-dos
  { pattern: '/trips/:id/todos', load: () => import('./features/todos/screens/Todos.svelte'), auth: true },

  // groups
  { pattern: '/groups', load: () => import('./features/groups/screens/Groups.svelte'), auth: true },
  { pattern: '/groups/:id', load: () => import('./features/groups/screens/Group.svelte'), auth: true },
];

export const notFound = () => import('./screens/NotFound.svelte');

// The screens most used offline, fetched while the browser is idle.
export const prefetched = [trips, plan, places, tripPhotos, inbox];

// The app's main navigation and the More screen, as tables: a new screen is
// one row here.
import type { MessageKey } from './lib/i18n/zh-TW';

export interface NavItem {
  href: string;
  key: MessageKey;
  icon: string; // an SVG path on a 24 px grid, drawn as a stroke
  badge?: 'inbox';
  roles?: string[]; // shown only to these roles; everyone when absent
}

export const MORE_ITEMS: NavItem[] = [
  { href: '/groups', key: 'more.groups', icon: 'M9 11a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM3 20c0-3 3-5 6-5s6 2 6 5M16 5a3 3 0 0 1 0 6M18 15c2 .5 3 2 3 5' },
  { href: '/events', key: 'more.events', icon: 'M4 6h16v14H4zM4 10h16M8 3v5M16 3v5' },
  { href: '/settings', key: 'more.settings', icon: 'M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM19 12h2M3 12h2M12 3v2M12 19v2M17 7l1.5-1.5M5.5 18.5L7 17M17 17l1.5 1.5M5.5 5.5L7 7' },
  { href: '/account', key: 'more.account', icon: 'M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM4 21c0-4 4-6 8-6s8 2 8 6' },
  { href: '/owner', key: 'more.owner', icon: 'M12 3l8 4v5c0 5-3.5 8-8 9-4.5-1-8-4-8-9V7z', roles: ['admin', 'sharer'] },
];

// Whether a user with this role sees the entry.
export const shownTo = (item: NavItem, role: string | undefined): boolean => !item.roles || (role !== undefined && item.roles.includes(role));

export const NAV_ITEMS: NavItem[] = [
  { href: '/trips', key: 'nav.trips', icon: 'M3 7h18v12H3zM8 7V4h8v3' },
  { href: '/places', key: 'nav.places', icon: 'M12 21s-6-5.5-6-11a6 6 0 0 1 12 0c0 5.5-6 11-6 11zM12 12.5a2.5 2.5 0 1 0 0-5 2.5 2.5 0 0 0 0 5z' },
  { href: '/albums', key: 'nav.photos', icon: 'M3 6h18v14H3zM3 16l5-5 4 4 3-3 6 6M15.5 9.5h.01' },
  { href: '/inbox', key: 'nav.inbox', icon: 'M3 13h5l1 3h6l1-3h5M5 5h14l2 8v6H3v-6z', badge: 'inbox' },
  { href: '/more', key: 'nav.more', icon: 'M5 12h.01M12 12h.01M19 12h.01' },
];

const under = (path: string, href: string) => path === href || path.startsWith(href + '/');

// The navigation entry a path belongs to: its own, or More for the screens
// listed there.
export function activeHref(path: string): string | undefined {
  const own = NAV_ITEMS.find((item) => under(path, item.href));
  if (own) return own.href;
  return MORE_ITEMS.some((item) => under(path, item.href)) ? '/more' : undefined;
}

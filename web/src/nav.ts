// The app's main navigation and the More screen, as tables: a new screen is
// one row here.
import type { MessageKey } from './lib/i18n/zh-TW';

export interface NavItem {
  href: string;
  key: MessageKey;
  icon: string; // an SVG path on a 24 px grid, drawn as a stroke
  badge?: 'inbox';
}

export const MORE_ITEMS: NavItem[] = [
  { href: '/events', key: 'more.events', icon: 'M4 6h16v14H4zM4 10h16M8 3v5M16 3v5' },
  { href: '/account', key: 'more.account', icon: 'M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM4 21c0-4 4-6 8-6s8 2 8 6' },
];

export const NAV_ITEMS: NavItem[] = [
  { href: '/trips', key: 'nav.trips', icon: 'M3 7h18v12H3zM8 7V4h8v3' },
  { href: '/places', key: 'nav.places', icon: 'M12 21s-6-5.5-6-11a6 6 0 0 1 12 0c0 5.5-6 11-6 11zM12 12.5a2.5 2.5 0 1 0 0-5 2.5 2.5 0 0 0 0 5z' },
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

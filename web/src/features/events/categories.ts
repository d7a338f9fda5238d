// The categories offered for events; a stored one outside this list is shown
// as it was written.
import type { MessageKey } from '../../lib/i18n/zh-TW';

export const EVENT_CATEGORIES: { value: string; key: MessageKey }[] = [
  { value: 'festival', key: 'events.cat.festival' },
  { value: 'concert', key: 'events.cat.concert' },
  { value: 'market', key: 'events.cat.market' },
  { value: 'exhibition', key: 'events.cat.exhibition' },
  { value: 'performance', key: 'events.cat.performance' },
  { value: 'sports', key: 'events.cat.sports' },
  { value: 'food', key: 'events.cat.food' },
  { value: 'other', key: 'events.cat.other' },
];

export function categoryKey(value: string): MessageKey | undefined {
  return EVENT_CATEGORIES.find((c) => c.value === value)?.key;
}

// How lists and blocks are named on screen (headings, "Move to…" and "Add to" menus).
import { t } from '../../lib/i18n/index.svelte';
import type { MessageKey } from '../../lib/i18n/zh-TW';
import type { StopList } from './itinerary';

export const SLOT_TYPES = ['breakfast', 'sightseeing', 'lunch', 'afternoon_tea', 'dinner', 'accommodation', 'free'] as const;

export function blockLabel(l: StopList): string {
  const s = l.slot!;
  const type = (SLOT_TYPES as readonly string[]).includes(s.slot_type) ? t(`slot.${s.slot_type}` as MessageKey) : s.slot_type;
  const time = s.start_time || s.end_time ? ` ${s.start_time}–${s.end_time}` : '';
  return type + time;
}

export function listLabel(l: StopList): string {
  if (l.kind === 'shortlist') return t('plan.shortlist');
  if (l.kind === 'unscheduled') return `${t('plan.day', { n: l.day })} · ${t('plan.unscheduled')}`;
  return `${t('plan.day', { n: l.day })} · ${blockLabel(l)}`;
}

// A small sign per place category, shown before a stop's name.
const CATEGORY_ICONS: Record<string, string> = {
  restaurant: '🍽', cafe: '☕', temple: '⛩', museum: '🏛', park: '🌳', hotel: '🛏', attraction: '📍',
  shopping: '🛍', market: '🧺', bar: '🍸', parking: '🅿', train_station: '🚉', bus_stop: '🚏',
  bike_station: '🚲', car_rental: '🚗',
};

export function categoryIcon(category: string | undefined): string {
  return CATEGORY_ICONS[category ?? ''] ?? '📍';
}

// What is wrong with a block's times ("HH:MM", either may be empty), if
// anything. An end before the start is a block over midnight (a night's stay).
export function blockProblem(start: string, end: string): MessageKey | null {
  const hhmm = /^([01]\d|2[0-3]):[0-5]\d$/;
  return (start && !hhmm.test(start)) || (end && !hhmm.test(end)) ? 'board.timeFormat' : null;
}

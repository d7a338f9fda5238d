// How categories look on screen: a translated name and a small symbol.
import { t } from '../../lib/i18n/index.svelte';
import type { MessageKey } from '../../lib/i18n/zh-TW';
import { PLACE_CATEGORIES, type PlaceCategory } from './types';

const SYMBOLS: Record<PlaceCategory, string> = {
  restaurant: '🍽', cafe: '☕', temple: '⛩', museum: '🏛', park: '🌳', hotel: '🛏', attraction: '★', shopping: '🛍',
  market: '🧺', bar: '🍸', parking: 'P', train_station: '🚉', bus_stop: '🚌', bike_station: '🚲', car_rental: '🚗',
};

const known = (c: string | undefined): c is PlaceCategory => !!c && (PLACE_CATEGORIES as readonly string[]).includes(c);

export function categoryLabel(c: string | undefined): string {
  return known(c) ? t(`places.cat.${c}` as MessageKey) : '';
}

export function categorySymbol(c: string | undefined): string {
  return known(c) ? SYMBOLS[c] : '•';
}

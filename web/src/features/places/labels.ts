// How categories look on screen: a translated name and a one-letter mark.
import { t } from '../../lib/i18n/index.svelte';
import type { MessageKey } from '../../lib/i18n/zh-TW';
import { PLACE_CATEGORIES, type PlaceCategory } from './types';

const known = (c: string | undefined): c is PlaceCategory => !!c && (PLACE_CATEGORIES as readonly string[]).includes(c);

export function categoryLabel(c: string | undefined): string {
  return known(c) ? t(`places.cat.${c}` as MessageKey) : '';
}

// The label's first character: readable in every language without an
// emoji font.
export function categorySymbol(c: string | undefined): string {
  return known(c) ? [...categoryLabel(c)][0] ?? '•' : '•';
}

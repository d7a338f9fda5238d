// The current language and t(). zh-TW is bundled; English loads on first use.
import { zhTW, type Dictionary, type MessageKey } from './zh-TW';
import { format, type Params } from './format';

export type Lang = 'zh-TW' | 'en';
export const LANGS: { code: Lang; label: string }[] = [
  { code: 'zh-TW', label: '繁體中文' },
  { code: 'en', label: 'English' },
];

const state = $state<{ lang: Lang; dict: Dictionary }>({ lang: 'zh-TW', dict: zhTW });

export function lang(): Lang {
  return state.lang;
}

export function t(key: MessageKey, params?: Params): string {
  return format(state.dict[key] ?? zhTW[key] ?? key, params, state.lang);
}

async function dictionaryFor(l: Lang): Promise<Dictionary> {
  if (l === 'en') return (await import('./en')).en;
  return zhTW;
}

export async function setLang(l: Lang, persist = true): Promise<void> {
  const dict = await dictionaryFor(l);
  state.dict = dict;
  state.lang = l;
  document.documentElement.lang = l;
  if (persist) localStorage.setItem('wk.lang', l);
}

// Local storage first, else the stored preference, else zh-TW.
export async function initLang(preference?: string): Promise<void> {
  const saved = localStorage.getItem('wk.lang') ?? preference;
  await setLang(saved === 'en' ? 'en' : 'zh-TW', false);
}

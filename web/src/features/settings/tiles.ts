// Checks a tile template as typed on the settings screen, with the same rule
// the map uses to accept one, so a saved template is never ignored later.
import { usableTemplate } from '../../lib/map/tiles';
import type { MessageKey } from '../../lib/i18n/zh-TW';

// The problem with `value`, or null when the map can use it ("" resets to the default).
export function tileProblem(value: string, origin: string): MessageKey | null {
  const v = value.trim();
  if (!v) return null;
  if (!['{z}', '{x}', '{y}'].every((p) => v.includes(p))) return 'settings.tilesNeedXYZ';
  return usableTemplate(v, origin) ? null : 'settings.tilesNeedHttp';
}

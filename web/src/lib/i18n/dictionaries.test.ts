import { describe, expect, it } from 'vitest';
import { zhTW } from './zh-TW';
import { en } from './en';
import { format, placeholders } from './format';

describe('dictionaries', () => {
  it('have the same keys and placeholders', () => {
    expect(Object.keys(en).sort()).toEqual(Object.keys(zhTW).sort());
    for (const key of Object.keys(zhTW) as (keyof typeof zhTW)[]) {
      expect(placeholders(en[key]), key).toEqual(placeholders(zhTW[key]));
    }
  });

  it('format placeholders and plural forms', () => {
    expect(format('one:{count} time block|other:{count} time blocks', { count: 1 }, 'en')).toBe('1 time block');
    expect(format('one:{count} time block|other:{count} time blocks', { count: 2 }, 'en')).toBe('2 time blocks');
    expect(format('other:{count} 顆星', { count: 1 }, 'zh-TW')).toBe('1 顆星');
    expect(format('Join {name}', { name: 'Home' })).toBe('Join Home');
    expect(format('{missing} stays', {})).toBe('{missing} stays');
  });
});

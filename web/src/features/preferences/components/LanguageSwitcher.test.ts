// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { lang, setLang } from '../../../lib/i18n/index.svelte';
import { resetScreens, setUpScreens, signIn, stubServer, type Call } from '../../../test/screen';
import LanguageSwitcher from './LanguageSwitcher.svelte';

let calls: Call[];

beforeAll(setUpScreens);
beforeEach(() => {
  resetScreens('/settings');
  signIn('member', 'd1');
  calls = stubServer({
    'GET /api/preferences': { body: { lang: 'en', default_group_id: 'g1', map_tile_url: 'https://tiles.example.org/{z}/{x}/{y}.png' } },
    'PUT /api/preferences': { body: {} },
  });
  render(LanguageSwitcher);
});
afterEach(() => setLang('en', false));

describe('the language switcher', () => {
  it('changes the language and stores it without losing the other preferences', async () => {
    await fireEvent.change(screen.getByLabelText('Language'), { target: { value: 'zh-TW' } });
    await vi.waitFor(() => expect(calls.some((c) => c.method === 'PUT')).toBe(true));
    expect(lang()).toBe('zh-TW');
    expect(localStorage.getItem('wk.lang')).toBe('zh-TW');
    expect(calls.find((c) => c.method === 'PUT')?.body).toEqual({
      lang: 'zh-TW', default_group_id: 'g1', map_tile_url: 'https://tiles.example.org/{z}/{x}/{y}.png',
    });
  });
});

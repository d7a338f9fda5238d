// @vitest-environment jsdom
import { afterAll, describe, expect, it } from 'vitest';
import { ApiError } from './api';
import { errorText } from './errors';
import { setLang } from './i18n/index.svelte';

const api = (status: number, message: string, code = `HTTP_${status}`) => new ApiError(status, code, message);

describe('error text', () => {
  afterAll(() => setLang('zh-TW', false));

  it.each([
    ['a known message', api(404, 'group not found'), '找不到群組。', 'Group not found.'],
    ['a known code over its message', api(403, 'paid api not allowed', 'PAID_API_FORBIDDEN'), '你尚未開通搜尋功能，請洽管理員。',
      'Searching is not turned on for you. Ask an admin.'],
    ['an outside service\'s words after a fixed start', api(502, 'search failed: upstream 500'), '搜尋服務沒有回應，請稍後再試。',
      "The search service didn't answer. Try again in a moment."],
    ['an unknown 404', api(404, 'album not found'), '這項內容已不存在，或你無權查看。', 'album not found'],
    ['an unknown 409', api(409, 'something clashed'), '這與其他地方的變更衝突，請重新載入後再試。', 'something clashed'],
    ['an unknown 500', api(500, 'failed to list widgets'), '伺服器發生問題，請稍後再試。', 'failed to list widgets'],
    ['an unknown 503', api(503, 'media store unavailable'), '伺服器需要的服務沒有回應，請稍後再試。', 'media store unavailable'],
    ['no connection', new ApiError(0, 'NETWORK', 'Could not reach the server.'), '無法連到伺服器。', 'Could not reach the server.'],
  ])('%s', async (_, err, zh, en) => {
    await setLang('zh-TW', false);
    expect(errorText(err)).toBe(zh);
    await setLang('en', false);
    expect(errorText(err)).toBe(en);
  });
});

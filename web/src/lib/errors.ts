// The server's fixed messages and codes as translated text; anything unknown
// is shown as the server sent it.
import { ApiError } from './api';
import { t } from './i18n/index.svelte';
import type { MessageKey } from './i18n/zh-TW';

const byMessage: Record<string, MessageKey> = {
  'viewers cannot edit this trip': 'errors.viewer',
  'trip not found': 'errors.tripNotFound',
};
const byCode: Record<string, MessageKey> = {
  NETWORK: 'errors.network',
  TIMEOUT: 'errors.timeout',
  NOT_CONFIGURED: 'board.needsKey',
};

export function errorText(err: unknown): string {
  if (err instanceof ApiError) {
    const key = byCode[err.code] ?? byMessage[err.message];
    return key ? t(key) : err.message;
  }
  if (err instanceof Error) return err.message;
  return t('common.error');
}

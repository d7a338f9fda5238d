// The server's fixed messages and codes as translated text; anything unknown
// is shown as the server sent it.
import { ApiError } from './api';
import { t } from './i18n/index.svelte';
import type { MessageKey } from './i18n/zh-TW';

const byMessage: Record<string, MessageKey> = {
  'viewers cannot edit this trip': 'errors.viewer',
  'trip not found': 'errors.tripNotFound',
  'event not found': 'events.notFound',
  "day_number is required when the event's start date falls outside the trip's dates": 'events.dayRequired',
  'inbox item not found': 'inbox.notFound',
  'url or note is required': 'inbox.addRequired',
  'place not found': 'places.notFound',
  'access_place_id must be a transport place (parking, train_station, bus_stop, bike_station, car_rental)': 'stop.notTransport',
  'a stop cannot be its own access point': 'stop.ownAccess',
  'access place not found': 'stop.accessNotFound',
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

import { request } from '../../lib/api';

export interface SubscriptionBody {
  endpoint: string;
  keys: { p256dh: string; auth: string };
}

export const getVapidKey = (signal?: AbortSignal) => request<{ public_key: string }>('GET', '/api/push/vapid-key', { signal });
export const postSubscription = (body: SubscriptionBody) => request<void>('POST', '/api/push/subscriptions', { body });
export const deleteSubscription = (endpoint: string) => request<void>('DELETE', '/api/push/subscriptions', { body: { endpoint } });
export const sendTest = (message: string) =>
  request<{ success: boolean; message: string }>('POST', '/api/notifications/test', { body: { message } });

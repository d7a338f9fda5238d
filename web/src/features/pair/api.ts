import { request } from '../../lib/api';
import type { PairAnswer } from './types';

// Retried on failure by the screen itself: the idempotency key makes a replay safe.
export const pairDevice = (body: { code: string; device_name: string; idempotency_key: string }, signal?: AbortSignal) =>
  request<PairAnswer>('POST', '/api/pair', { body, signal, retry: false });

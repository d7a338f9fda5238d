import { enc, request } from '../../lib/api';
import type { Timeline } from './types';

export const getTimeline = (tripId: string, signal?: AbortSignal) =>
  request<Timeline>('GET', `/api/trips/${enc(tripId)}/timeline`, { signal });


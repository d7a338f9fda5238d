import { enc, request } from '../../lib/api';
import type { Reaction, Timeline } from './types';

export const getTimeline = (tripId: string, signal?: AbortSignal) =>
  request<Timeline>('GET', `/api/trips/${enc(tripId)}/timeline`, { signal });

const reactions = (placeId: string) => `/api/places/${enc(placeId)}/reactions`;

export const listReactions = (placeId: string, signal?: AbortSignal) =>
  request<{ data: Reaction[] }>('GET', reactions(placeId), { signal });
export const rate = (placeId: string, rating: number) => request<Reaction>('POST', reactions(placeId), { body: { rating } });
export const unrate = (placeId: string) => request<void>('DELETE', reactions(placeId));

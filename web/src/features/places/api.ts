import { request } from '../../lib/api';
import type { Place } from './types';

export const listPlaces = (query: Record<string, string | number>, signal?: AbortSignal) =>
  request<{ data: Place[]; total: number }>('GET', '/api/places', { query, signal });
export const createPlace = (body: Record<string, unknown>) => request<Place>('POST', '/api/places', { body });

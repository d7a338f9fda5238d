import { request } from '../../lib/api';
import type { Place, PlaceHit, ResolvedLink } from './types';

export const listPlaces = (query: Record<string, string | number>, signal?: AbortSignal) =>
  request<{ data: Place[]; total: number }>('GET', '/api/places', { query, signal });
export const createPlace = (body: Record<string, unknown>) => request<Place>('POST', '/api/places', { body });
export const resolveLink = (url: string, signal?: AbortSignal) =>
  request<ResolvedLink>('GET', '/api/resolve-url', { query: { url }, signal });
export const searchPlaces = (q: string, signal?: AbortSignal) =>
  request<{ data: PlaceHit[] | null }>('GET', '/api/search-place', { query: { q, limit: 8 }, signal });
export const searchNearby = (query: { lat: number; lng: number; type: string }, signal?: AbortSignal) =>
  request<{ data: PlaceHit[] | null }>('GET', '/api/search-nearby', { query, signal });
export const searchLodging = (
  query: { destination: string; checkin?: string; checkout?: string; lat?: number; lng?: number },
  signal?: AbortSignal,
) => request<{ data: PlaceHit[] | null }>('GET', '/api/search-accommodation', { query, signal });

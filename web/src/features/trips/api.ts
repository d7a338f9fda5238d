import { enc, request } from '../../lib/api';
import type { ImportAnswer, Trip, TripListPage, TripMember } from './types';

export const listTrips = (page: number, signal?: AbortSignal) =>
  request<TripListPage>('GET', '/api/trips', { query: { limit: 50, page }, signal });
export const getTrip = (id: string, signal?: AbortSignal) => request<Trip>('GET', `/api/trips/${enc(id)}`, { signal });
export const createTrip = (body: Record<string, string>) => request<Trip>('POST', '/api/trips', { body });
export const updateTrip = (id: string, body: Record<string, unknown>) => request<Trip>('PUT', `/api/trips/${enc(id)}`, { body });
export const deleteTrip = (id: string) => request<void>('DELETE', `/api/trips/${enc(id)}`);
export const listTripMembers = (id: string, signal?: AbortSignal) =>
  request<{ data: TripMember[] }>('GET', `/api/trips/${enc(id)}/members`, { signal });
export const createShareLink = (tripId: string, body: Record<string, unknown>) =>
  request<Record<string, unknown>>('POST', `/api/trips/${enc(tripId)}/share`, { body });
export const exportTrip = (id: string) => request<Record<string, unknown>>('GET', `/api/trips/${enc(id)}/export`);
export const importTrip = (doc: Record<string, unknown>, groupId: string) =>
  request<ImportAnswer>('POST', '/api/trips/import', { query: { group_id: groupId }, body: doc });

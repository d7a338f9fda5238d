import { enc, hooks, request } from '../../lib/api';
import type { Place, PlaceArea, PlacePage, PlacePhoto, PlaceWithDistance, Reaction } from './types';
import type { Trip } from '../trips/types';

const place = (id: string) => `/api/places/${enc(id)}`;
type Query = Record<string, string | number | undefined>;

export const listPlaces = (query: Query, signal?: AbortSignal) =>
  request<PlacePage>('GET', '/api/places', { query, signal });
export const createPlace = (body: Record<string, unknown>) => request<Place>('POST', '/api/places', { body });
export const getPlace = (id: string, signal?: AbortSignal) => request<Place>('GET', place(id), { signal });
export const updatePlace = (id: string, body: Record<string, unknown>) => request<unknown>('PUT', place(id), { body });
export const deletePlace = (id: string) => request<unknown>('DELETE', place(id));
export const archivePlace = (id: string) => request<unknown>('PUT', `${place(id)}/archive`);
export const unarchivePlace = (id: string) => request<unknown>('PUT', `${place(id)}/unarchive`);

export const placeAreas = (groupId: string | undefined, signal?: AbortSignal) =>
  request<{ data: PlaceArea[] }>('GET', '/api/places/filters', { query: { group_id: groupId }, signal });
export const nearbyPlaces = (query: { lat: number; lng: number; radius: number; group_id?: string }, signal?: AbortSignal) =>
  request<PlaceWithDistance[]>('GET', '/api/places/nearby', { query, signal });
export const placesInBounds = (query: Query, signal?: AbortSignal) =>
  request<Place[]>('GET', '/api/places/bounds', { query, signal });

export const listReactions = (id: string, signal?: AbortSignal) =>
  request<{ data: Reaction[] }>('GET', `${place(id)}/reactions`, { signal });
export const ratePlace = (id: string, rating: number) => request<Reaction>('POST', `${place(id)}/reactions`, { body: { rating } });
export const unratePlace = (id: string) => request<void>('DELETE', `${place(id)}/reactions`);

export const placePhotos = (id: string, signal?: AbortSignal) =>
  request<{ data: PlacePhoto[]; total: number }>('GET', '/api/photos', { query: { place_id: id, limit: 24 }, signal });

// The place's picture from the map service, as bytes: an <img> cannot send
// the device token, so the caller makes an object URL of it.
export async function placePicture(id: string, signal?: AbortSignal): Promise<Blob> {
  const token = hooks.token();
  const res = await fetch(`${hooks.baseURL}${place(id)}/photo`, {
    headers: token ? { Authorization: `Bearer ${token}` } : {},
    signal,
  });
  if (!res.ok) throw new Error(`place photo: ${res.status}`);
  return res.blob();
}

// The trips a place can join: those of its group, which every member may edit.
export const tripsOfGroup = (groupId: string, signal?: AbortSignal) =>
  request<{ data: Trip[]; total: number }>('GET', '/api/trips', { query: { group_id: groupId, limit: 200 }, signal });

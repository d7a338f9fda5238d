import { enc, request } from '../../lib/api';
import { listPlaces } from '../places/api';
import type { PhotoPage, PhotoSource } from './types';

const PATHS: Record<PhotoSource['kind'], (s: PhotoSource) => string> = {
  trip: (s) => `/api/trips/${enc((s as { id: string }).id)}/photos`,
  album: (s) => `/api/albums/${enc((s as { id: string }).id)}/photos`,
  all: () => '/api/photos',
};

export function listPhotos(source: PhotoSource, page: number, limit: number, signal?: AbortSignal): Promise<PhotoPage> {
  const filters = source.kind === 'all' ? { place_id: source.place_id, country: source.country, city: source.city } : {};
  return request<PhotoPage>('GET', PATHS[source.kind](source), { query: { page, limit, ...filters }, signal });
}

export const attachPhoto = (id: string, placeId: string | null) =>
  request<unknown>('PUT', `/api/photos/${enc(id)}`, { body: { place_id: placeId } });
export const locatePhoto = (id: string, lat: number, lng: number) =>
  request<unknown>('PUT', `/api/photos/${enc(id)}/location`, { body: { lat, lng } });
export const deletePhoto = (id: string) => request<void>('DELETE', `/api/photos/${enc(id)}`);

// Names for the places photos are attached to: those of the user's groups.
export async function placeNames(signal?: AbortSignal): Promise<Map<string, string>> {
  const page = await listPlaces({ limit: 1000 }, signal);
  return new Map(page.data.map((p) => [p.id, p.name]));
}

import { enc, request } from '../../lib/api';
import type { Album, AlbumDetail, AlbumPage } from './types';

const album = (id: string) => `/api/albums/${enc(id)}`;

export const listAlbums = (groupId: string | undefined, signal?: AbortSignal) =>
  request<AlbumPage>('GET', '/api/albums', { query: { group_id: groupId, limit: 200 }, signal });
export const createAlbum = (body: { title: string; description: string; group_id: string }) =>
  request<Album>('POST', '/api/albums', { body });
export const getAlbum = (id: string, signal?: AbortSignal) => request<AlbumDetail>('GET', album(id), { signal });
export const updateAlbum = (id: string, body: { title: string; description: string }) =>
  request<Album>('PUT', album(id), { body });
export const deleteAlbum = (id: string) => request<void>('DELETE', album(id));
export const setCover = (id: string, photoId: string) => request<unknown>('PUT', `${album(id)}/cover`, { body: { photo_id: photoId } });
export const addToAlbum = (id: string, photoIds: string[]) =>
  request<{ updated: number }>('POST', `${album(id)}/photos`, { body: { photo_ids: photoIds } });
export const removeFromAlbum = (id: string, photoId: string) => request<unknown>('DELETE', `${album(id)}/photos/${enc(photoId)}`);
export const linkTrip = (id: string, tripId: string) => request<unknown>('POST', `${album(id)}/trips`, { body: { trip_id: tripId } });
export const unlinkTrip = (id: string, tripId: string) => request<void>('DELETE', `${album(id)}/trips/${enc(tripId)}`);

import { enc, request } from '../../lib/api';
import type { Slot, TripPlaceRow } from './types';

const trip = (id: string) => `/api/trips/${enc(id)}`;

export const listStops = (tripId: string, signal?: AbortSignal) =>
  request<{ data: TripPlaceRow[] }>('GET', `${trip(tripId)}/places`, { signal });
export const addStop = (tripId: string, body: Record<string, unknown>) =>
  request<unknown>('POST', `${trip(tripId)}/places`, { body });
export const updateStop = (tripId: string, stopId: string, body: Record<string, unknown>) =>
  request<unknown>('PUT', `${trip(tripId)}/places/${enc(stopId)}`, { body });
export const reorderStops = (tripId: string, items: { place_id: string; day_number: number; order: number }[]) =>
  request<unknown>('PUT', `${trip(tripId)}/places/reorder`, { body: { items } });
export const removeStop = (tripId: string, stopId: string) => request<void>('DELETE', `${trip(tripId)}/places/${enc(stopId)}`);

export const listSlots = (tripId: string, signal?: AbortSignal) =>
  request<{ data: Slot[] }>('GET', `${trip(tripId)}/slots`, { signal });
export const createSlot = (tripId: string, body: Record<string, unknown>) => request<Slot>('POST', `${trip(tripId)}/slots`, { body });
export const updateSlot = (tripId: string, slotId: string, body: Record<string, unknown>) =>
  request<Slot>('PUT', `${trip(tripId)}/slots/${enc(slotId)}`, { body });
export const deleteSlot = (tripId: string, slotId: string) => request<void>('DELETE', `${trip(tripId)}/slots/${enc(slotId)}`);

import { enc, request } from '../../lib/api';
import type { LegMode } from './legs';
import type { Slot, TransitRoute, TripPlaceRow } from './types';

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

// Travel legs: the mode of one leg is kept for the next computation, which
// calls a paid routing service for every pair and may take a while.
export const setLegMode = (tripId: string, stopId: string, mode: LegMode) =>
  request<{ transit_mode_override: string }>('POST', `${trip(tripId)}/transit/segment`, { body: { trip_place_id: stopId, mode } });
export const computeLegs = (tripId: string) =>
  request<{ updated: number; note?: string }>('POST', `${trip(tripId)}/transit`, { timeoutMs: 180_000 });

interface Point {
  lat: number;
  lng: number;
}
export const transitConnections = (origin: Point, destination: Point) =>
  request<{ routes: TransitRoute[]; count: number }>('POST', '/api/transit-directions', { body: { origin, destination, departure_time: '' } });

import { enc, request } from '../../lib/api';
import type { AddedToTrip, EventInput, EventItem, EventMatch, EventPage } from './types';

export const EVENTS_PER_PAGE = 20;
export const NEARBY_RADIUS_M = 5000;

export const listEvents = (query: { page: number; upcoming: boolean; category: string }, signal?: AbortSignal) =>
  request<EventPage>('GET', '/api/events', {
    query: { page: query.page, limit: EVENTS_PER_PAGE, upcoming: query.upcoming ? 1 : undefined, category: query.category },
    signal,
  });
export const createEvent = (body: EventInput) => request<EventItem>('POST', '/api/events', { body });
export const updateEvent = (id: string, body: EventInput) => request<EventItem>('PUT', `/api/events/${enc(id)}`, { body });
export const deleteEvent = (id: string) => request<void>('DELETE', `/api/events/${enc(id)}`);
export const eventMatches = (tripId: string, signal?: AbortSignal) =>
  request<{ data: EventMatch[]; total: number }>('GET', '/api/events/matches', { query: { trip_id: tripId, radius: NEARBY_RADIUS_M }, signal });
export const addEventToTrip = (id: string, body: { trip_id: string; day_number?: number }) =>
  request<AddedToTrip>('POST', `/api/events/${enc(id)}/add-to-trip`, { body });

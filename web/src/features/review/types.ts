import type { Trip } from '../trips/types';

// A trip as lived: each day's places with their photos, then the day's other photos.
export interface TimelinePhoto {
  id: string;
  thumbnail_url: string;
  taken_at: string | null;
}

export interface TimelinePlace {
  place: { id: string; name: string; lat: number; lng: number; category?: string };
  order: number;
  personal_notes?: string;
  visited_at: string | null;
  photos: TimelinePhoto[] | null;
}

export interface TimelineDay {
  day_number: number;
  date?: string;
  places: TimelinePlace[] | null;
  photos: TimelinePhoto[] | null;
}

export interface Timeline {
  trip: Trip;
  days: TimelineDay[];
  route: { type: 'LineString'; coordinates: [number, number][] } | null;
}

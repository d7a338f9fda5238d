// A time block of a day.
export interface Slot {
  id: string;
  trip_id: string;
  day_number: number;
  slot_type: string;
  start_time: string;
  end_time: string;
  order: number;
}

// A stop: one place on the trip's shortlist, a day or a time block.
export interface TripPlaceRow {
  id: string;
  trip_id: string;
  place_id: string;
  slot_id: string | null;
  is_backup: boolean;
  day_number: number;
  order: number;
  personal_notes?: string;
  transit_from_prev?: Record<string, unknown>;
  arrival_place_id?: string;
  arrival_place_name?: string;
  departure_place_id?: string;
  departure_place_name?: string;
  place_name: string;
  category?: string;
  lat?: number;
  lng?: number;
  slot_type?: string | null;
  container_id: string;
  container_kind: string;
}

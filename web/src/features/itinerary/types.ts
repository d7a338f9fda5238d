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
  transit_mode_override?: string;
  visited_at?: string | null;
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

// How one gets from the previous stop, as the server stored it on the arriving stop.
export interface TransitLeg {
  mode: string;
  min: number;
  distance_m: number;
  from_place_id: string;
}

export interface TransitStep {
  mode: string;
  line?: string;
  headsign?: string;
  from_stop?: string;
  to_stop?: string;
  departure?: string;
  arrival?: string;
  stop_count?: number;
  walk_min?: number;
}

export interface TransitRoute {
  duration_min: number;
  distance_meters: number;
  steps?: TransitStep[];
}

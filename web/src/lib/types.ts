// Shapes of the server's answers, as far as the client reads them.
export interface UserRef {
  id: string;
  name: string;
  role: string;
}

export interface Me extends UserRef {
  email?: string;
  allow_paid_api?: boolean;
  created_at?: string;
  [key: string]: unknown;
}

export interface PairAnswer {
  device_token: string;
  user: UserRef;
  backend: { name: string };
}

export interface Device {
  id: string;
  user_id?: string;
  name: string;
  kind: string;
  created_at: string;
  last_seen_at?: string | null;
}

export interface Group {
  id: string;
  name: string;
  description?: string;
  owner_id?: string;
  [key: string]: unknown;
}

export interface Trip {
  id: string;
  title: string;
  destination?: string;
  start_date?: string | null;
  end_date?: string | null;
  status?: string;
  cover_photo_url?: string;
  group_id?: string;
  role?: string;
  created_at?: string;
}

export interface TripListPage {
  data: Trip[];
  total: number;
  page: number;
  limit: number;
}

export interface TripMember {
  id: string;
  user_id: string;
  name: string;
  email: string;
  role: string;
}

export interface Place {
  id: string;
  name: string;
  lat: number;
  lng: number;
  category?: string;
  address?: string;
  group_id?: string;
}

export interface Slot {
  id: string;
  trip_id: string;
  day_number: number;
  slot_type: string;
  start_time: string;
  end_time: string;
  order: number;
}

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

export interface StrandedStop {
  id: string;
  place_id: string;
  place_name: string;
  day_number: number;
}

export interface StopsOutsideTrip {
  error: string;
  code: 'STOPS_OUTSIDE_TRIP';
  days: number;
  stops: StrandedStop[];
  blocks: number;
}

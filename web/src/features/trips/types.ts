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

export interface StrandedStop {
  id: string;
  place_id: string;
  place_name: string;
  day_number: number;
}

// The 409 body when new dates would leave planned days outside the trip.
export interface StopsOutsideTrip {
  error: string;
  code: 'STOPS_OUTSIDE_TRIP';
  days: number;
  stops: StrandedStop[];
  blocks: number;
}

export interface ImportAnswer {
  id: string;
  places_reused: number;
  places_total: number;
  dates_assigned: boolean;
}

export interface EventItem {
  id: string;
  name: string;
  description: string;
  venue: string;
  image_url: string;
  lat?: number;
  lng?: number;
  start_time: string | null;
  end_time: string | null;
  category: string;
  source_url: string;
  created_at?: string;
}

export interface EventPage {
  data: EventItem[];
  total: number;
  page: number;
  limit: number;
}

// What create and update send; times as RFC 3339, null leaves them unset.
export interface EventInput {
  name: string;
  venue: string;
  description: string;
  category: string;
  source_url: string;
  image_url: string;
  start_time: string | null;
  end_time: string | null;
  lat: number | null;
  lng: number | null;
}

export interface EventMatch {
  event: EventItem;
  distance_m: number;
  nearest_place_name: string;
  day_number: number | null;
  score: number;
}

export interface AddedToTrip {
  place_id: string;
  slot_id: string;
  trip_place_id: string;
  day_number: number;
}

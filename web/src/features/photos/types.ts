// A photo or video as the photo lists answer it, with its signed links.
export interface Photo {
  id: string;
  trip_id?: string | null;
  album_id?: string | null;
  place_id?: string | null;
  r2_key: string;
  media_type: 'photo' | 'video';
  taken_at?: string | null;
  created_at: string;
  lat?: number;
  lng?: number;
  thumbnail_url?: string;
  preview_url?: string;
  original_url?: string;
}

export interface PhotoPage {
  data: Photo[];
  total: number;
  page: number;
  limit: number;
}

// Where a list of photos comes from; each source pages the same way.
export type PhotoSource =
  | { kind: 'trip'; id: string }
  | { kind: 'album'; id: string }
  | { kind: 'all'; place_id?: string; country?: string; city?: string };

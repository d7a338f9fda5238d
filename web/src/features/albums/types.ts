import type { Trip } from '../trips/types';

export interface Album {
  id: string;
  group_id?: string;
  title: string;
  description?: string;
  cover_photo_id?: string | null;
  cover_url?: string;
  photo_count?: number;
  created_at?: string;
  updated_at?: string;
}

// One album as its own screen reads it, with the trips linked to it.
export interface AlbumDetail extends Album {
  photo_count: number;
  trips: Trip[] | null;
}

export interface AlbumPage {
  data: Album[];
  total: number;
  page: number;
  limit: number;
}

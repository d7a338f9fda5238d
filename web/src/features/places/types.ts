export interface Place {
  id: string;
  name: string;
  lat: number;
  lng: number;
  category?: string;
  address?: string;
  group_id?: string;
}

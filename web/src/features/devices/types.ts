export interface Device {
  id: string;
  user_id?: string;
  name: string;
  kind: string;
  created_at: string;
  last_seen_at?: string | null;
}

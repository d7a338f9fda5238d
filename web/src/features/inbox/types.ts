export type InboxStatus = 'pending' | 'done' | 'failed' | string;

export interface InboxItem {
  id: string;
  url: string;
  note: string;
  kind: string;
  status: InboxStatus;
  result?: { place_id?: string; error?: string; [key: string]: unknown };
  created_at: string;
  processed_at?: string | null;
}

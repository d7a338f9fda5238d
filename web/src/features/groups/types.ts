export interface Group {
  id: string;
  name: string;
  description?: string;
  owner_id?: string;
  [key: string]: unknown;
}

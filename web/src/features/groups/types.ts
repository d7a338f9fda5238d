export interface Group {
  id: string;
  name: string;
  description?: string;
  owner_id?: string;
  [key: string]: unknown;
}

export interface GroupMember {
  id: string;
  user_id: string;
  name: string;
  email?: string;
  role?: string;
}

export interface Group {
  id: string;
  name: string;
  description?: string;
  owner_id?: string;
  created_by?: string;
  created_at?: string;
  member_count?: number;
  // Own-groups view: whether the caller holds an owner row.
  is_owner?: boolean;
  // All-groups view (admins): the creator's name or e-mail.
  owner_name?: string;
  [key: string]: unknown;
}

export interface GroupMember {
  id: string;
  user_id: string;
  name: string;
  email?: string;
  role?: string;
  created_at?: string;
}

export interface GroupMessage {
  id: string;
  user_id: string;
  user_name: string;
  content: string;
  created_at: string;
}

export interface DirectoryUser {
  id: string;
  name: string;
  email: string;
  role: string;
}

export interface MemberInvite {
  offer2: unknown;
  url2: string;
  user_id: string;
}

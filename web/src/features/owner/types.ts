export interface UserRow {
  id: string;
  name: string;
  email: string;
  role: string;
  is_active: boolean;
  allow_paid_api: boolean;
  created_at: string;
  has_joined: boolean;
  device_count: number;
}

export interface DirectoryRow {
  id: string;
  name: string;
  email: string;
  role: string;
}

export interface InviteToken {
  id: string;
  hub_invite_id: string;
  token: string;
  label: string;
  created_at: string;
}

export interface WorkspaceSettings {
  workspace_name: string;
  connect_public_url: string;
  google_places_key_set: boolean;
  google_places_key_tail: string;
}

export interface SelfUpdateState {
  running: boolean;
  finished: boolean;
  error?: string;
}

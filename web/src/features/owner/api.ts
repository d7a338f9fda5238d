import { enc, request } from '../../lib/api';
import type { UserRef } from '../../lib/types';
import type { OfferAnswer } from '../devices/types';
import type { DirectoryRow, InviteToken, SelfUpdateState, UserRow, WorkspaceSettings } from './types';

export const listUsers = (signal?: AbortSignal) => request<{ data: UserRow[] }>('GET', '/api/users', { signal });
export const listDirectory = (signal?: AbortSignal) =>
  request<{ data: DirectoryRow[] }>('GET', '/api/users/directory', { signal });
export const createUser = (body: { email: string; name: string; role: string }) =>
  request<UserRef>('POST', '/api/users', { body });
export const updateUser = (id: string, body: { role?: string; is_active?: boolean }) =>
  request<UserRow>('PUT', `/api/users/${enc(id)}`, { body });
export const setPaidLookups = (id: string, allow: boolean) =>
  request<UserRow>('PUT', `/api/users/${enc(id)}/paid-api`, { body: { allow } });
export const removeUser = (id: string) => request<void>('DELETE', `/api/users/${enc(id)}`);

export const inviteMember = (name: string) =>
  request<OfferAnswer>('POST', '/api/pairing/member-invite', { body: { name } });
export const newInvite = (id: string) => request<OfferAnswer>('POST', `/api/users/${enc(id)}/invite`);
// Also signs out every device the user has.
export const resetAccess = (id: string) => request<OfferAnswer>('POST', `/api/users/${enc(id)}/reset-invite`);
export const addToGroup = (groupId: string, userId: string) =>
  request<unknown>('POST', `/api/groups/${enc(groupId)}/members`, { body: { user_id: userId } });

export const listHubInvites = (signal?: AbortSignal) =>
  request<{ data: InviteToken[] }>('GET', '/api/invites/tokens', { signal });

export const getWorkspace = (signal?: AbortSignal) => request<WorkspaceSettings>('GET', '/api/admin/settings', { signal });
export const putWorkspace = (body: { workspace_name: string; google_places_key?: string; google_places_key_clear?: boolean }) =>
  request<WorkspaceSettings>('PUT', '/api/admin/settings', { body });
// Runs as long as it takes: about a second per place.
export const backfillPlaces = () =>
  request<{ message: string; count: number }>('POST', '/api/backfill-places', { timeoutMs: 0 });

export const startSelfUpdate = () => request<{ status: string }>('POST', '/api/self-update');
export const selfUpdateStatus = (signal?: AbortSignal) =>
  request<SelfUpdateState>('GET', '/api/self-update/status', { signal });

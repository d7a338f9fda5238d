import { enc, request } from '../../lib/api';
import type { Trip, TripListPage } from '../trips/types';
import type { DirectoryUser, Group, GroupMember, GroupMessage, MemberInvite } from './types';

export const listGroups = (signal?: AbortSignal) => request<{ data: Group[] }>('GET', '/api/groups', { signal });
// Every group of the workspace; admins only.
export const listAllGroups = (signal?: AbortSignal) => request<{ data: Group[] }>('GET', '/api/groups', { query: { all: 1 }, signal });
export const createGroup = (body: { name: string; description?: string }) => request<Group>('POST', '/api/groups', { body });
export const deleteGroup = (id: string) => request<void>('DELETE', `/api/groups/${enc(id)}`);
export const listGroupMembers = (id: string, signal?: AbortSignal) =>
  request<{ data: GroupMember[] }>('GET', `/api/groups/${enc(id)}/members`, { signal });
export const addGroupMember = (id: string, userId: string) =>
  request<GroupMember>('POST', `/api/groups/${enc(id)}/members`, { body: { user_id: userId } });
export const removeGroupMember = (id: string, userId: string) =>
  request<void>('DELETE', `/api/groups/${enc(id)}/members/${enc(userId)}`);
export const listMessages = (id: string, signal?: AbortSignal) =>
  request<{ data: GroupMessage[] }>('GET', `/api/groups/${enc(id)}/messages`, { signal });
export const postMessage = (id: string, content: string) =>
  request<GroupMessage>('POST', `/api/groups/${enc(id)}/messages`, { body: { content } });
export const listDirectory = (signal?: AbortSignal) => request<{ data: DirectoryUser[] }>('GET', '/api/users/directory', { signal });
// A pending account with a pairing link for someone who has none yet.
export const createMemberInvite = (name: string) => request<MemberInvite>('POST', '/api/pairing/member-invite', { body: { name } });

// Every trip of the group, page by page.
export async function listGroupTrips(id: string, signal?: AbortSignal): Promise<Trip[]> {
  const trips: Trip[] = [];
  for (let page = 1; ; page++) {
    const res = await request<TripListPage>('GET', '/api/trips', { query: { group_id: id, limit: 50, page }, signal });
    trips.push(...res.data);
    if (res.data.length === 0 || trips.length >= res.total) return trips;
  }
}

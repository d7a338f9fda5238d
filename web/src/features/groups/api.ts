import { enc, request } from '../../lib/api';
import type { Group, GroupMember } from './types';

export const listGroups = (signal?: AbortSignal) => request<{ data: Group[] }>('GET', '/api/groups', { signal });
export const createGroup = (body: { name: string; description?: string }) => request<Group>('POST', '/api/groups', { body });
export const listGroupMembers = (id: string, signal?: AbortSignal) =>
  request<{ data: GroupMember[] }>('GET', `/api/groups/${enc(id)}/members`, { signal });

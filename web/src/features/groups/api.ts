import { request } from '../../lib/api';
import type { Group } from './types';

export const listGroups = (signal?: AbortSignal) => request<{ data: Group[] }>('GET', '/api/groups', { signal });
export const createGroup = (body: { name: string; description?: string }) => request<Group>('POST', '/api/groups', { body });

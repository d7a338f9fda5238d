import { enc, request } from '../../lib/api';
import type { InboxItem } from './types';

export const listInbox = (status: string, limit: number, signal?: AbortSignal) =>
  request<{ data: InboxItem[] }>('GET', '/api/inbox', { query: { status, limit }, signal });
export const createInboxItem = (body: { url: string; note: string }) => request<InboxItem>('POST', '/api/inbox', { body });
export const updateInboxItem = (id: string, body: { status?: string; result?: Record<string, unknown> }) =>
  request<InboxItem>('PUT', `/api/inbox/${enc(id)}`, { body });
export const deleteInboxItem = (id: string) => request<void>('DELETE', `/api/inbox/${enc(id)}`);

import { request } from '../../lib/api';
import type { Me } from './types';

export const getMe = (signal?: AbortSignal) => request<Me>('GET', '/api/auth/me', { signal });
export const renameMe = (name: string) => request<Me>('PUT', '/api/auth/me', { body: { name } });
// A personal API token for scripts, shown once; a new one replaces the old.
export const createApiToken = () => request<{ token: string }>('POST', '/api/auth/token');
export const revokeApiToken = () => request<void>('DELETE', '/api/auth/token');

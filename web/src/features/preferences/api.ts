import { request } from '../../lib/api';

// The server keeps one object per user and PUT replaces it whole, so a change
// is read, merged and written back (keys this client does not know survive).
export type Preferences = Record<string, unknown>;

export const getPreferences = (signal?: AbortSignal) => request<Preferences>('GET', '/api/preferences', { signal });
export const putPreferences = (body: Preferences) => request<unknown>('PUT', '/api/preferences', { body });

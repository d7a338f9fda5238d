import { request } from '../../lib/api';

// The server keeps one object per user and PUT replaces it whole, so a change
// is read, merged and written back (keys this client does not know survive).
export type Preferences = Record<string, unknown>;

export const getPreferences = (signal?: AbortSignal) => request<Preferences>('GET', '/api/preferences', { signal });
export const putPreferences = (body: Preferences) => request<unknown>('PUT', '/api/preferences', { body });

// Sets `patch` on the stored object; an undefined value removes its key.
export async function updatePreferences(patch: Preferences): Promise<Preferences> {
  const merged: Preferences = { ...((await getPreferences()) ?? {}), ...patch };
  for (const [k, v] of Object.entries(patch)) if (v === undefined) delete merged[k];
  await putPreferences(merged);
  return merged;
}

// Who this device is: the stored device token and the signed-in user.
import { configureApi } from './api';
import type { UserRef } from './types';
import { getMe } from '../features/auth/api';
import type { Me } from '../features/auth/types';
import { deleteDevice } from '../features/devices/api';
import { forgetPush } from '../features/push/client';
import { keptStore } from './offline-store';

export interface StoredDevice {
  token: string;
  user: UserRef;
  backend_name: string;
  device_name: string;
  paired_at: string;
  device_id?: string;
}

const KEY = 'wk.device';

function readDevice(): StoredDevice | null {
  try {
    const d = JSON.parse(localStorage.getItem(KEY) ?? 'null') as StoredDevice | null;
    return d && typeof d.token === 'string' ? d : null;
  } catch {
    return null;
  }
}

export const auth = $state<{ device: StoredDevice | null; me: Me | null }>({ device: null, me: null });

let navigateTo: (url: string) => void = (url) => location.assign(url);

export function initAuth(navigate: (url: string) => void): void {
  navigateTo = navigate;
  auth.device = readDevice();
  configureApi({
    token: () => auth.device?.token ?? null,
    onRevoked: () => signOut('revoked'),
  });
}

export function signedIn(): boolean {
  return auth.device !== null;
}

export function saveDevice(device: StoredDevice): void {
  localStorage.setItem(KEY, JSON.stringify(device));
  auth.device = device;
}

// Forgets this device's token; language and drafts stay.
export function clearDevice(): void {
  localStorage.removeItem(KEY);
  auth.device = null;
  auth.me = null;
}

export async function signOut(reason?: 'revoked'): Promise<void> {
  const clean = reason !== 'revoked' && auth.device !== null;
  // The push subscription goes while the token still counts for it.
  await forgetPush(clean);
  if (clean) {
    const id = auth.device?.device_id;
    if (id) await deleteDevice(id).catch(() => {});
  }
  // Forgotten first, so no load that ends meanwhile keeps anything more.
  clearDevice();
  // What this device kept for reading offline was the signed-out user's.
  await keptStore.clear();
  navigateTo(reason === 'revoked' ? '/login?reason=revoked' : '/login');
}

let lastMe = 0;

export async function refreshMe(force = false): Promise<void> {
  if (!auth.device) return;
  if (!force && Date.now() - lastMe < 5 * 60_000) return;
  lastMe = Date.now();
  try {
    auth.me = await getMe();
  } catch {
    /* kept; a 401 signs out through the API client */
  }
}

export function canManageUsers(): boolean {
  const role = auth.me?.role ?? auth.device?.user.role;
  return role === 'admin' || role === 'sharer';
}

// Devices as the settings screen lists them: by user, the viewer's own first,
// each user's newest first, and this browser marked.
import type { Device } from './types';

export interface DeviceRow extends Device {
  mine: boolean; // this browser
}

export interface DeviceGroup {
  userId: string;
  own: boolean;
  devices: DeviceRow[];
}

export function groupDevices(devices: Device[], kind: string, me: string, thisDevice: string | undefined): DeviceGroup[] {
  const groups = new Map<string, DeviceGroup>();
  for (const d of devices) {
    if (d.kind !== kind) continue;
    // A list without owners is the caller's own.
    const userId = d.user_id || me;
    let g = groups.get(userId);
    if (!g) groups.set(userId, (g = { userId, own: userId === me, devices: [] }));
    g.devices.push({ ...d, mine: !!thisDevice && d.id === thisDevice });
  }
  for (const g of groups.values()) g.devices.sort((a, b) => b.created_at.localeCompare(a.created_at));
  return [...groups.values()].sort((a, b) => Number(b.own) - Number(a.own));
}

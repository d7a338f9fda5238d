// The devices the settings screen lists, loaded once for its two sections
// (paired devices and AI connections), with everyone's names for admins.
import { auth } from '../../lib/auth.svelte';
import { loader } from '../../lib/load.svelte';
import { listDevices } from '../devices/api';
import { listUsers } from '../owner/api';

export function loadDevices() {
  const admin = (auth.me?.role ?? auth.device?.user.role) === 'admin';
  return loader(async (signal) => {
    const [devices, users] = await Promise.all([
      listDevices(signal),
      // Admins see everyone's devices, so they need everyone's names.
      admin ? listUsers(signal).then((r) => r.data).catch(() => []) : Promise.resolve([]),
    ]);
    return { devices, users };
  });
}

export type DevicesData = ReturnType<typeof loadDevices>;

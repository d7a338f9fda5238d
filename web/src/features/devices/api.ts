import { enc, request } from '../../lib/api';
import type { Device } from './types';

export const listDevices = (signal?: AbortSignal) => request<Device[]>('GET', '/api/devices', { signal });
export const deleteDevice = (id: string) => request<void>('DELETE', `/api/devices/${enc(id)}`);

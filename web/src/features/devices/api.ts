import { enc, request } from '../../lib/api';
import type { Device, McpDevice, OfferAnswer } from './types';

export const listDevices = (signal?: AbortSignal) => request<Device[]>('GET', '/api/devices', { signal });
export const deleteDevice = (id: string) => request<void>('DELETE', `/api/devices/${enc(id)}`);
// A single-use link that pairs one more device; an admin may name another user.
export const createOffer = (body: { name: string; user_id?: string }) =>
  request<OfferAnswer>('POST', '/api/pairing/offer', { body });
// An AI connection: its token is in this answer only.
export const createMcpDevice = (name: string) => request<McpDevice>('POST', '/api/mcp-devices', { body: { name } });

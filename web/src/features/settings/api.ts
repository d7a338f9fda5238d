import { request } from '../../lib/api';

export interface UpdateStatus {
  current_version: string;
  latest_version: string;
  update_available: boolean;
  download_url?: string;
}

export const getUpdateStatus = (signal?: AbortSignal) => request<UpdateStatus>('GET', '/api/update-status', { signal });

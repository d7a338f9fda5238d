import { request } from '../../lib/api';
import type { Me } from './types';

export const getMe = (signal?: AbortSignal) => request<Me>('GET', '/api/auth/me', { signal });

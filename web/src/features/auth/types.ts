import type { UserRef } from '../../lib/types';

export interface Me extends UserRef {
  email?: string;
  allow_paid_api?: boolean;
  created_at?: string;
  [key: string]: unknown;
}

import type { UserRef } from '../../lib/types';

export interface PairAnswer {
  device_token: string;
  user: UserRef;
  backend: { name: string };
}

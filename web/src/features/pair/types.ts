import type { UserRef } from '../../lib/types';

export interface PairAnswer {
  device_token: string;
  user: UserRef;
  backend: { name: string };
  /** Set when the code was a trip's share link: the trip the invitee joined. */
  trip_id?: string;
}

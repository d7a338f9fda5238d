export interface Device {
  id: string;
  user_id?: string;
  name: string;
  kind: string;
  created_at: string;
  last_seen_at?: string | null;
}

// What every offer-minting route answers: the offer and its link.
export interface OfferAnswer {
  offer2: Record<string, unknown>;
  url2: string;
  user_id?: string;
}

export interface McpDevice {
  device_token: string;
  id: string;
  name: string;
  kind: 'mcp';
}

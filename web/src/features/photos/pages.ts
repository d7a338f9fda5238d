// Paging a photo list that can change under it: uploads and deletions move
// the offsets, so a list that is no longer whole pages is fetched anew.
export const PAGE = 60;

export interface Fetch {
  page: number;
  limit: number;
  /** The answer replaces the list instead of extending it. */
  replace: boolean;
}

// Everything shown so far in one request, so the reader's place stays put.
export function again(shown: number): Fetch {
  return { page: 1, limit: Math.max(PAGE, Math.ceil(shown / PAGE) * PAGE), replace: true };
}

export function following(shown: number, total: number): Fetch | null {
  if (shown >= total) return null;
  return shown % PAGE ? again(shown + 1) : { page: shown / PAGE + 1, limit: PAGE, replace: false };
}

// A page that arrives after new uploads repeats photos already listed.
export function extend<T extends { id: string }>(list: T[], more: T[]): T[] {
  const seen = new Set(list.map((p) => p.id));
  return [...list, ...more.filter((p) => !seen.has(p.id))];
}

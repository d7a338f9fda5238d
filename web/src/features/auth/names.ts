// How a person is called on screen when they may have no name yet: an
// e-mail stands in, except the placeholders pairing makes (".invalid").
export interface Named {
  name?: string | null;
  email?: string | null;
}

export const NAME_MAX = 100;

export function realEmail(email: string | null | undefined): string {
  const e = (email ?? '').trim();
  return e && !e.toLowerCase().endsWith('.invalid') ? e : '';
}

// The name, else a real e-mail address, else "" (the caller picks a neutral word).
export function shownName(person: Named | null | undefined): string {
  return (person?.name ?? '').trim() || realEmail(person?.email);
}

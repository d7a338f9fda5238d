// How a person is called on screen when they may have no name yet: an
// e-mail stands in, except the placeholders the server makes (pending
// members and share links at ".invalid", the first owner at "localhost").
export interface Named {
  name?: string | null;
  email?: string | null;
}

export const NAME_MAX = 100;

export function realEmail(email: string | null | undefined): string {
  const e = (email ?? '').trim();
  const domain = e.slice(e.lastIndexOf('@') + 1).toLowerCase();
  return e && !domain.endsWith('.invalid') && domain !== 'localhost' ? e : '';
}

// The name, else a real e-mail address, else "" (the caller picks a neutral word).
export function shownName(person: Named | null | undefined): string {
  return (person?.name ?? '').trim() || realEmail(person?.email);
}

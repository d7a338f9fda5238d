// How a person is named on screen: a pending member's placeholder address
// (under .invalid) is never shown.
export function personName(p: { name?: string; email?: string }): string {
  if (p.name) return p.name;
  return p.email && !p.email.endsWith('.invalid') ? p.email : '—';
}

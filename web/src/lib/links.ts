// Links typed or shared by members are shown only when they are web links,
// so no other scheme ever becomes something to click.
export function isWebLink(text: string | null | undefined): boolean {
  if (!text) return false;
  try {
    const u = new URL(text);
    return u.protocol === 'http:' || u.protocol === 'https:';
  } catch {
    return false;
  }
}

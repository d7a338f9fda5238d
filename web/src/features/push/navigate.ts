// The page a notification click asks the app to open. Only a path of this
// app: the worker passes on whatever URL the payload carried, and a
// "javascript:" or another site's address must not be followed from here.
export function clickTarget(data: unknown): string | null {
  if (typeof data !== 'object' || data === null) return null;
  const { type, url } = data as { type?: unknown; url?: unknown };
  if (type !== 'navigate' || typeof url !== 'string') return null;
  return /^\/(?![/\\])/.test(url) ? url : null;
}

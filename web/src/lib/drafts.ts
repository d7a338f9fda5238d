// Forms kept in local storage while they are being filled in; a draft is
// removed only once the server accepted it.
const PREFIX = 'wk.draft.';

export function loadDraft<T extends object>(key: string, fallback: T): T {
  try {
    const saved = JSON.parse(localStorage.getItem(PREFIX + key) ?? 'null');
    return saved && typeof saved === 'object' ? { ...fallback, ...saved } : fallback;
  } catch {
    return fallback;
  }
}

export function saveDraft(key: string, value: object): void {
  localStorage.setItem(PREFIX + key, JSON.stringify(value));
}

export function dropDraft(key: string): void {
  localStorage.removeItem(PREFIX + key);
}

// Short messages at the bottom of the screen, read out by screen readers;
// one may carry an action such as Undo, and then stays a little longer.
export interface ToastAction {
  label: string;
  run: () => void;
}

export const toasts = $state<{ id: number; text: string; kind: 'info' | 'error'; action?: ToastAction }[]>([]);
let next = 1;

export function dismiss(id: number): void {
  const i = toasts.findIndex((x) => x.id === id);
  if (i >= 0) toasts.splice(i, 1);
}

export function toast(text: string, kind: 'info' | 'error' = 'info', action?: ToastAction): void {
  const id = next++;
  toasts.push({ id, text, kind, action });
  setTimeout(() => dismiss(id), action ? 10_000 : 5000);
}

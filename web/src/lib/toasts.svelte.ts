// Short messages at the bottom of the screen, read out by screen readers.
export const toasts = $state<{ id: number; text: string; kind: 'info' | 'error' }[]>([]);
let next = 1;

export function toast(text: string, kind: 'info' | 'error' = 'info'): void {
  const id = next++;
  toasts.push({ id, text, kind });
  setTimeout(() => {
    const i = toasts.findIndex((x) => x.id === id);
    if (i >= 0) toasts.splice(i, 1);
  }, 5000);
}

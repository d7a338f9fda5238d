// Bringing a day, or one stop, into view. Days may be drawn only when asked
// for, so the screen is told first (wk:reveal-day) and looked at after.
import { tick } from 'svelte';

export const sectionId = (day: number) => (day <= 0 ? 'shortlist' : `day-${day}`);

const motion = (): ScrollBehavior => (globalThis.matchMedia?.('(prefers-reduced-motion: reduce)').matches ? 'auto' : 'smooth');

async function reveal(day: number): Promise<void> {
  window.dispatchEvent(new CustomEvent('wk:reveal-day', { detail: { day } }));
  await tick();
  await new Promise((r) => requestAnimationFrame(r));
}

export async function revealDay(day: number): Promise<void> {
  await reveal(day);
  document.getElementById(sectionId(day))?.scrollIntoView({ behavior: motion(), block: 'start' });
}

// The stop is scrolled to, marked for a moment and given focus, so a tap on
// the map lands the keyboard and the eye on the same row.
export async function revealStop(stopId: string, day: number): Promise<void> {
  await reveal(day);
  const row = document.querySelector<HTMLElement>(`[data-stop="${CSS.escape(stopId)}"]`);
  if (!row) return;
  row.scrollIntoView({ behavior: motion(), block: 'center' });
  row.dataset.highlight = '';
  setTimeout(() => delete row.dataset.highlight, 2500);
  row.querySelector<HTMLElement>('button')?.focus({ preventScroll: true });
}

// A refused form on a phone is often taller than the screen: its first
// problem is brought into view and focused, so the reader sees why.
import { tick } from 'svelte';

export async function showFirstProblem(form: HTMLFormElement): Promise<void> {
  await tick();
  form.querySelector<HTMLElement>('[aria-invalid="true"]')?.focus();
}

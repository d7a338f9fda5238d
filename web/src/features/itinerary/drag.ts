// Dragging a stop by its handle with pointer events. A mouse drag starts after
// 4 px; a touch drag after a 250 ms press that did not move, so a swipe over
// the handle still scrolls the page. While dragging, a copy of the row follows
// the pointer, the page scrolls near its top and bottom edges, and Esc cancels.
import { dropIndex, scrollStep } from './drop';

export interface DragTarget {
  list: string; // a list's key, from the data-list attribute
  index: number; // position among the list's other stops
}

export interface DragHost {
  start(): void;
  over(target: DragTarget | null): void;
  finish(target: DragTarget | null): void; // null: cancelled
}

const MOUSE_SLOP = 4;
const TOUCH_DELAY = 250;
const TOUCH_SLOP = 8;

// The list under the pointer (or the first list of the day or block under it,
// so headings and gaps are no dead zones) and the position in it.
function targetAt(x: number, y: number, stopId: string): DragTarget | null {
  const el = document.elementFromPoint(x, y);
  const list = el?.closest<HTMLElement>('[data-list]') ?? el?.closest('[data-drop-area]')?.querySelector<HTMLElement>('[data-list]');
  if (!list?.dataset.list) return null;
  const items = [...list.querySelectorAll<HTMLElement>(':scope > [data-stop]')].filter((s) => s.dataset.stop !== stopId);
  const placeholder = list.querySelector<HTMLElement>(':scope > .placeholder');
  let gap;
  if (placeholder) {
    const top = placeholder.getBoundingClientRect().top;
    const next = placeholder.nextElementSibling?.getBoundingClientRect().top;
    gap = { top, height: next !== undefined ? next - top : placeholder.offsetHeight };
  }
  return { list: list.dataset.list, index: dropIndex(y, items.map((s) => s.getBoundingClientRect()), gap) };
}

// The element that scrolls what is under the pointer: a column that scrolls
// on its own, else the page (null).
function scrollerAt(x: number, y: number): HTMLElement | null {
  for (let n = document.elementFromPoint(x, y); n && n !== document.documentElement; n = n.parentElement) {
    const overflow = getComputedStyle(n).overflowY;
    if ((overflow === 'auto' || overflow === 'scroll') && n.scrollHeight > n.clientHeight) return n as HTMLElement;
  }
  return null;
}

// A copy of the row that follows the pointer (the row itself stays hidden).
function follower(row: HTMLElement): { el: HTMLElement; place: (y: number) => void } {
  const r = row.getBoundingClientRect();
  const el = row.cloneNode(true) as HTMLElement;
  el.querySelectorAll('[id]').forEach((n) => n.removeAttribute('id'));
  el.removeAttribute('data-stop');
  el.setAttribute('aria-hidden', 'true');
  el.inert = true;
  el.classList.add('drag-follower');
  Object.assign(el.style, { position: 'fixed', left: `${r.left}px`, width: `${r.width}px`, margin: '0', zIndex: '60', pointerEvents: 'none' });
  document.body.append(el);
  return { el, place: (y) => (el.style.top = `${y - r.height / 2}px`) };
}

export function pressHandle(e: PointerEvent, row: HTMLElement, stopId: string, host: DragHost): void {
  if (e.pointerType === 'mouse' && e.button !== 0) return;
  const touch = e.pointerType !== 'mouse';
  const id = e.pointerId;
  const x0 = e.clientX;
  const y0 = e.clientY;
  let x = x0;
  let y = y0;
  let active = false;
  let target: DragTarget | null = null;
  let copy: ReturnType<typeof follower> | null = null;
  let frame = 0;
  const timer = touch ? setTimeout(() => begin(), TOUCH_DELAY) : undefined;
  if (!touch) e.preventDefault(); // no text selection

  const track = () => {
    target = targetAt(x, y, stopId);
    host.over(target);
  };
  const scroll = () => {
    const box = scrollerAt(x, y);
    const r = box?.getBoundingClientRect();
    const top = r ? Math.max(0, r.top) : 0;
    const step = scrollStep(y - top, (r ? Math.min(innerHeight, r.bottom) : innerHeight) - top);
    if (step) {
      (box ?? window).scrollBy(0, step);
      track();
    }
    frame = requestAnimationFrame(scroll);
  };
  function begin() {
    active = true;
    copy = follower(row);
    copy.place(y);
    host.start();
    track();
    frame = requestAnimationFrame(scroll);
  }
  const end = (drop: boolean) => {
    clearTimeout(timer);
    cancelAnimationFrame(frame);
    copy?.el.remove();
    removeEventListener('pointermove', move);
    removeEventListener('pointerup', up);
    removeEventListener('pointercancel', cancel);
    removeEventListener('keydown', key, true);
    removeEventListener('touchmove', hold);
    removeEventListener('contextmenu', quiet);
    if (active) host.finish(drop ? target : null);
  };

  function move(ev: PointerEvent) {
    if (ev.pointerId !== id) return;
    x = ev.clientX;
    y = ev.clientY;
    if (!active) {
      const d = Math.hypot(x - x0, y - y0);
      if (touch && d > TOUCH_SLOP) end(false); // a swipe: let the page scroll
      else if (!touch && d >= MOUSE_SLOP) begin();
      return;
    }
    copy?.place(y);
    track();
  }
  const up = (ev: PointerEvent) => ev.pointerId === id && end(true);
  const cancel = (ev: PointerEvent) => ev.pointerId === id && end(false);
  function key(ev: KeyboardEvent) {
    if (ev.key !== 'Escape') return;
    ev.preventDefault();
    ev.stopPropagation();
    end(false);
  }
  // Once a touch drag runs, the finger moves the stop, not the page.
  const hold = (ev: TouchEvent) => active && ev.cancelable && ev.preventDefault();
  const quiet = (ev: Event) => ev.preventDefault();

  addEventListener('pointermove', move);
  addEventListener('pointerup', up);
  addEventListener('pointercancel', cancel);
  addEventListener('keydown', key, true);
  addEventListener('touchmove', hold, { passive: false });
  if (touch) addEventListener('contextmenu', quiet);
}

// What another app shares (title, text, url) as an inbox item: the link is
// `url`, else the first http(s) link inside the text or the title; the note
// is whatever else was said.
import { isWebLink } from '../../lib/links';

export interface Shared {
  title?: string | null;
  text?: string | null;
  url?: string | null;
}

export interface InboxDraft {
  url: string;
  note: string;
}

// Stops at white space, at brackets or quotes that commonly wrap a link, and
// at full-width punctuation, which Chinese text puts right after a link.
const LINK = /https?:\/\/[^\s<>"'()\[\]{}「」『』（）。，、；：！？]+/i;
// Punctuation that ends a sentence rather than the link.
const TRAILING = /[.,;:!?。，、；：！？]+$/;

function firstLink(text: string): string {
  const m = LINK.exec(text);
  return m ? m[0].replace(TRAILING, '') : '';
}

export function splitShare(shared: Shared): InboxDraft {
  const title = (shared.title ?? '').trim();
  const text = (shared.text ?? '').trim();
  const given = (shared.url ?? '').trim();
  let url = isWebLink(given) ? given : '';
  if (!url) url = firstLink(text) || firstLink(title);
  // The link once is enough: apps often repeat it in the text or title.
  const strip = (s: string) => (url ? s.split(url).join(' ') : s).replace(/[ \t]+/g, ' ').replace(/\s*\n\s*/g, '\n').trim();
  const parts = [strip(title), strip(text)].filter(Boolean);
  if (given && !url) parts.push(given);
  const note = [...new Set(parts)].join('\n');
  return { url, note };
}

// What a pasted text holds for finding a place: a link for the server to
// read, or a position typed as "lat, lng". Only extraction happens here;
// the server follows and reads the link itself.
export type Pasted =
  | { kind: 'link'; url: string; label: string }
  | { kind: 'position'; lat: number; lng: number };

const WITH_SCHEME = /https?:\/\/[^\s<>"'「」『』（）]+/i;
// Map links people paste without the scheme, as some apps share them.
const BARE_MAP_LINK = /(?:^|[\s(（])((?:www\.)?(?:maps\.app\.goo\.gl|goo\.gl\/maps|g\.co\/kgs|maps\.google\.[a-z.]+|google\.[a-z.]+\/maps)\/?[^\s<>"'「」『』（）]*)/i;
// Sentence punctuation that sticks to the end of a link in running text.
const TRAILING = /[.,;:!?'")\]}。、，；：！？」』）]+$/;
// What is left at the ends of the surrounding words once the link is out.
const EDGES = /^[\s\p{P}]+|[\s\p{P}]+$/gu;
const POSITION = /^\(?\s*([-+]?\d{1,2}(?:\.\d+)?)\s*°?\s*[,，、\s]\s*([-+]?\d{1,3}(?:\.\d+)?)\s*°?\s*\)?$/;

function position(text: string): Pasted | null {
  const m = POSITION.exec(text);
  if (!m) return null;
  const lat = Number(m[1]), lng = Number(m[2]);
  if (Math.abs(lat) > 90 || Math.abs(lng) > 180) return null;
  return { kind: 'position', lat, lng };
}

// The words around the link (a shared place often comes as "Name https://…"),
// on one line, as a name to offer when the link names nothing.
function labelAround(text: string, found: string): string {
  return text.replace(found, ' ').replace(/\s+/g, ' ').replace(EDGES, '');
}

export function readPasted(input: string): Pasted | null {
  const text = input.trim();
  if (!text) return null;
  const typed = position(text);
  if (typed) return typed;
  const withScheme = WITH_SCHEME.exec(text);
  if (withScheme) {
    const url = withScheme[0].replace(TRAILING, '');
    return { kind: 'link', url, label: labelAround(text, url) };
  }
  const bare = BARE_MAP_LINK.exec(text);
  if (bare) {
    const found = bare[1].replace(TRAILING, '');
    return { kind: 'link', url: `https://${found}`, label: labelAround(text, found) };
  }
  return null;
}

// Message formatting: "{name}" placeholders, and plural forms written as
// "one:…|other:…" chosen by Intl.PluralRules on the `count` parameter. A
// language with one form may write just "other:…".
export type Params = Record<string, string | number>;

const PLURAL = /^(zero|one|two|few|many|other):/;

export function format(message: string, params: Params = {}, locale = 'en'): string {
  let text = message;
  if (PLURAL.test(text)) {
    const forms = new Map<string, string>();
    for (const part of text.split('|')) {
      const colon = part.indexOf(':');
      forms.set(part.slice(0, colon), part.slice(colon + 1));
    }
    const n = Number(params.count ?? 0);
    const rule = new Intl.PluralRules(locale).select(n);
    text = forms.get(rule) ?? forms.get('other') ?? text;
  }
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => (name in params ? String(params[name]) : whole));
}

// The placeholders a message uses, for checking that translations agree.
export function placeholders(message: string): string[] {
  return [...new Set([...message.matchAll(/\{(\w+)\}/g)].map((m) => m[1]))].sort();
}

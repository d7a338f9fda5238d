export function hubURL(): string;
export function fillInstaller(text: string, base?: string): string;

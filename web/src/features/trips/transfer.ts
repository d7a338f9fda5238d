// Trip files: the name an exported trip is saved under, and the checks a
// file passes before it is sent for import.
import type { MessageKey } from '../../lib/i18n/zh-TW';

export const TRIP_FILE_SUFFIX = '.wanderkin-trip.json';
const NEWEST_VERSION = 1;
const MAX_FILE_BYTES = 20 * 1024 * 1024;

// Characters no file system takes in a name, and control characters.
const UNSAFE = /[\\/:*?"<>|\u0000-\u001f\u007f]+/g;

export function exportFileName(title: string, on: Date): string {
  const safe = title.replace(UNSAFE, ' ').replace(/\s+/g, ' ').replace(/^[\s.]+|[\s.]+$/g, '').slice(0, 80) || 'trip';
  const ymd = `${on.getFullYear()}${String(on.getMonth() + 1).padStart(2, '0')}${String(on.getDate()).padStart(2, '0')}`;
  return `${safe}-${ymd}${TRIP_FILE_SUFFIX}`;
}

export interface TripFile {
  doc: Record<string, unknown>;
  title: string;
}

export type TripFileCheck = { ok: true; file: TripFile } | { ok: false; error: MessageKey; version?: number };

export function checkTripFile(text: string, size = text.length): TripFileCheck {
  if (size > MAX_FILE_BYTES) return { ok: false, error: 'transfer.tooLarge' };
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    return { ok: false, error: 'transfer.notJson' };
  }
  if (!doc || typeof doc !== 'object' || Array.isArray(doc)) return { ok: false, error: 'transfer.notTrip' };
  const d = doc as Record<string, unknown>;
  const version = d.version ?? 1;
  if (typeof version !== 'number' || !Number.isInteger(version) || version < 0) return { ok: false, error: 'transfer.notTrip' };
  if (version > NEWEST_VERSION) return { ok: false, error: 'transfer.newer', version };
  const trip = d.trip;
  if (!trip || typeof trip !== 'object' || Array.isArray(trip)) return { ok: false, error: 'transfer.notTrip' };
  const title = (trip as Record<string, unknown>).title;
  if (typeof title !== 'string' || !title.trim()) return { ok: false, error: 'transfer.noTitle' };
  // The group is the one picked here, not whatever the file names.
  const { group_id: _ignored, ...rest } = d;
  return { ok: true, file: { doc: rest, title: title.trim() } };
}

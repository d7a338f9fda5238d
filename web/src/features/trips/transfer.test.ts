import { describe, expect, it } from 'vitest';
import { checkTripFile, exportFileName } from './transfer';

describe('trip files', () => {
  it.each([
    ['Kyoto 2026', new Date(2026, 2, 5), 'Kyoto 2026-20260305.wanderkin-trip.json'],
    ['京都 / 大阪: 春', new Date(2026, 11, 31), '京都 大阪 春-20261231.wanderkin-trip.json'],
    ['../..', new Date(2026, 0, 1), 'trip-20260101.wanderkin-trip.json'],
    ['   ', new Date(2026, 0, 1), 'trip-20260101.wanderkin-trip.json'],
  ])('%s is saved under a safe name', (title, on, want) => {
    expect(exportFileName(title, on)).toBe(want);
  });

  const trip = { title: ' Kyoto ' };
  it.each([
    ['not JSON', '{"version":', { ok: false, error: 'transfer.notJson' }],
    ['a list', '[]', { ok: false, error: 'transfer.notTrip' }],
    ['no trip inside', JSON.stringify({ version: 1 }), { ok: false, error: 'transfer.notTrip' }],
    ['a version as text', JSON.stringify({ version: '1', trip }), { ok: false, error: 'transfer.notTrip' }],
    ['a newer version', JSON.stringify({ version: 2, trip }), { ok: false, error: 'transfer.newer', version: 2 }],
    ['no title', JSON.stringify({ version: 1, trip: { title: '  ' } }), { ok: false, error: 'transfer.noTitle' }],
  ])('refuses %s', (_, text, want) => {
    expect(checkTripFile(text)).toEqual(want);
  });

  it('takes version 0 or none, and drops a group the file names', () => {
    for (const version of [0, undefined]) {
      const r = checkTripFile(JSON.stringify({ version, trip, group_id: 'elsewhere', places: null }));
      expect(r).toEqual({ ok: true, file: { title: 'Kyoto', doc: { ...(version === 0 ? { version } : {}), trip, places: null } } });
    }
  });

  it('refuses a file too large before reading it', () => {
    expect(checkTripFile('{}', 21 * 1024 * 1024)).toEqual({ ok: false, error: 'transfer.tooLarge' });
  });
});

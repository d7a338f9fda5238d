import { describe, expect, it } from 'vitest';
import { t } from '../../lib/i18n/index.svelte';
import { MAX_BYTES, planFor } from './prepare';
import { Uploads, urlFor, type Events, type Transport } from './uploads.svelte';

// A transport the test drives by hand: every request waits until told.
function fakeTransport() {
  const calls: { url: string; token: string; form: FormData; on: Events; aborted: boolean }[] = [];
  const transport: Transport = {
    send(url, token, form, on) {
      const call = { url, token, form, on, aborted: false };
      calls.push(call);
      return { abort: () => (call.aborted = true) };
    },
  };
  return { calls, transport };
}

const file = (name: string, type: string, size = 10) => {
  const f = new File([new Uint8Array(Math.min(size, 16))], name, { type });
  if (size > 16) Object.defineProperty(f, 'size', { value: size });
  return f;
};
const tick = () => new Promise((r) => setTimeout(r, 0));
const trip = { kind: 'trip' as const, id: 't1' };

describe('upload queue', () => {
  it('sends two files at a time and starts the next when one ends', async () => {
    const { calls, transport } = fakeTransport();
    const q = new Uploads(transport, async (f) => f, () => 'tok');
    q.add([file('a.jpg', 'image/jpeg'), file('b.png', 'image/png'), file('c.mov', 'video/quicktime')], { ...trip, placeId: 'p1' });
    await tick();
    expect(calls.map((c) => c.url)).toEqual(['/api/trips/t1/photos', '/api/trips/t1/photos']);
    expect(calls[0].token).toBe('tok');
    expect((calls[0].form.get('file') as File).name).toBe('a.jpg');
    expect(calls[0].form.get('place_id')).toBe('p1');
    expect(q.rows.map((r) => r.state)).toEqual(['sending', 'sending', 'waiting']);

    calls[0].on.progress(4, 10);
    expect(q.rows[0]).toMatchObject({ loaded: 4, total: 10 });
    calls[0].on.sent();
    expect(q.rows[0].state).toBe('processing');
    calls[0].on.answer(201, '{"id":"x"}');
    await tick();
    expect(q.rows[0].state).toBe('done');
    expect(calls[2].url).toBe('/api/trips/t1/videos');
    expect(q.busy).toBe(2);
  });

  it('counts one settling when the last file ends, even after a failure', async () => {
    const { calls, transport } = fakeTransport();
    const q = new Uploads(transport, async (f) => f);
    q.add([file('a.jpg', 'image/jpeg'), file('b.jpg', 'image/jpeg')], trip);
    await tick();
    calls[0].on.answer(201, '{}');
    expect(q.settled).toBe(0);
    calls[1].on.answer(500, '{"error":"photo processing failed"}');
    expect(q.settled).toBe(1);
    expect(q.rows[1]).toMatchObject({ state: 'failed', error: t('uploads.processingFailed') });
    expect(q.busy).toBe(0);
  });

  it('retries a failed file and cancels one on its way', async () => {
    const { calls, transport } = fakeTransport();
    const q = new Uploads(transport, async (f) => f);
    q.add([file('a.jpg', 'image/jpeg'), file('b.jpg', 'image/jpeg'), file('c.jpg', 'image/jpeg')], trip);
    await tick();
    calls[0].on.failed();
    expect(q.rows[0].state).toBe('failed');
    expect(calls).toHaveLength(3); // the failure freed a place for c

    q.cancel(q.rows[1].id);
    expect(calls[1].aborted).toBe(true);
    expect(q.rows.map((r) => r.name)).toEqual(['a.jpg', 'c.jpg']);

    q.retry(q.rows[0].id);
    await tick();
    expect(calls).toHaveLength(4);
    expect((calls[3].form.get('file') as File).name).toBe('a.jpg');
    expect(q.rows[0]).toMatchObject({ state: 'sending', error: '' });
  });

  it('refuses files before sending and converts the ones the server cannot read', async () => {
    const { calls, transport } = fakeTransport();
    const converted: string[] = [];
    const q = new Uploads(transport, async (f) => {
      converted.push(f.name);
      if (f.type === 'image/heic') throw new Error('cannot decode');
      return file('d.jpg', 'image/jpeg', 5);
    });
    q.add([file('big.jpg', 'image/jpeg', MAX_BYTES + 1), file('doc.pdf', 'application/pdf'), file('d.webp', 'image/webp'), file('e.heic', 'image/heic')], trip);
    await tick();
    await tick();
    expect(converted).toEqual(['d.webp', 'e.heic']);
    expect(q.rows.map((r) => [r.name, r.state, r.converted])).toEqual([
      ['big.jpg', 'refused', false],
      ['doc.pdf', 'refused', false],
      ['d.webp', 'sending', true],
      ['e.heic', 'refused', true],
    ]);
    expect(calls).toHaveLength(1);
    expect((calls[0].form.get('file') as File).name).toBe('d.jpg');
    q.retry(q.rows[0].id); // a refusal is not retried
    expect(q.rows[0].state).toBe('refused');
  });
});

describe('what a file becomes', () => {
  it.each([
    ['image/jpeg', 1, 'trip', 'send'],
    ['image/tiff', 1, 'album', 'send'],
    ['video/mp4', 1, 'trip', 'send'],
    ['video/mp4', 1, 'album', 'refuse'],
    ['image/webp', 1, 'trip', 'convert'],
    ['image/AVIF', 1, 'album', 'convert'],
    ['image/heic', 1, 'trip', 'convert'],
    ['image/svg+xml', 1, 'trip', 'refuse'],
    ['', 1, 'trip', 'refuse'],
    ['image/jpeg', MAX_BYTES, 'trip', 'send'],
    ['image/jpeg', MAX_BYTES + 1, 'trip', 'refuse'],
  ] as const)('%s of %i bytes into a %s: %s', (type, size, to, action) => {
    expect(planFor({ type, size }, to).action).toBe(action);
  });

  it('goes to the endpoint of its destination', () => {
    expect(urlFor({ kind: 'album', id: 'a/1' }, 'photo')).toBe('/api/albums/a%2F1/upload');
    expect(urlFor(trip, 'video')).toBe('/api/trips/t1/videos');
  });
});

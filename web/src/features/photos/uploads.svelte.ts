// The upload queue: outlives the screens that fill it, sends two files at a
// time, one request per file, and tells the galleries when it has emptied.
import { ApiError, enc, hooks } from '../../lib/api';
import { errorText } from '../../lib/errors';
import { t } from '../../lib/i18n/index.svelte';
import { planFor, toJpeg, type Destination } from './prepare';

export interface Target {
  kind: Destination;
  id: string;
  placeId?: string;
}

export type RowState = 'waiting' | 'converting' | 'sending' | 'processing' | 'done' | 'failed' | 'refused';

export interface UploadRow {
  id: number;
  name: string;
  size: number;
  target: Target;
  as: 'photo' | 'video';
  state: RowState;
  loaded: number;
  total: number;
  error: string;
  /** Made into a JPEG here, which loses the position and the time taken. */
  converted: boolean;
}

export interface Events {
  progress(loaded: number, total: number): void;
  /** The last byte left; the server now makes the smaller sizes. */
  sent(): void;
  answer(status: number, body: string): void;
  failed(): void;
}

export interface Transport {
  send(url: string, token: string, form: FormData, on: Events): { abort(): void };
}

export const PARALLEL = 2;
const ACTIVE: RowState[] = ['waiting', 'converting', 'sending', 'processing'];

export function urlFor(target: Target, as: 'photo' | 'video'): string {
  if (target.kind === 'album') return `/api/albums/${enc(target.id)}/upload`;
  return `/api/trips/${enc(target.id)}/${as === 'video' ? 'videos' : 'photos'}`;
}

export const xhrTransport: Transport = {
  send(url, token, form, on) {
    const xhr = new XMLHttpRequest();
    xhr.open('POST', hooks.baseURL + url);
    if (token) xhr.setRequestHeader('Authorization', `Bearer ${token}`);
    xhr.upload.onprogress = (e) => on.progress(e.loaded, e.total);
    xhr.upload.onload = () => on.sent();
    xhr.onload = () => on.answer(xhr.status, xhr.responseText);
    xhr.onerror = () => on.failed();
    xhr.send(form);
    return { abort: () => xhr.abort() };
  },
};

function failure(status: number, body: string): string {
  let message = `HTTP ${status}`;
  let code = `HTTP_${status}`;
  try {
    const b = JSON.parse(body) as { error?: unknown; code?: unknown };
    if (typeof b.error === 'string' && b.error) message = b.error;
    if (typeof b.code === 'string' && b.code) code = b.code;
  } catch {
    /* the status alone says enough */
  }
  return errorText(new ApiError(status, code, message));
}

const REFUSALS = { tooBig: 'uploads.tooBig', type: 'uploads.badType', videoToAlbum: 'uploads.noVideoInAlbum' } as const;

export class Uploads {
  rows = $state<UploadRow[]>([]);
  /** Counts the times the queue emptied after sending something. */
  settled = $state(0);
  private files = new Map<number, File>();
  private sending = new Map<number, { abort(): void }>();
  private next = 1;
  private sentSince = false;

  constructor(
    private readonly transport: Transport,
    private readonly convert: (file: File) => Promise<File> = toJpeg,
    private readonly token: () => string = () => hooks.token() ?? '',
  ) {}

  get busy(): number {
    return this.rows.filter((r) => ACTIVE.includes(r.state)).length;
  }

  add(files: Iterable<File>, target: Target): void {
    for (const file of files) {
      const plan = planFor(file, target.kind);
      const id = this.next++;
      const row: UploadRow = {
        id, name: file.name, size: file.size, target, as: 'photo', state: 'waiting',
        loaded: 0, total: file.size, error: '', converted: plan.action === 'convert',
      };
      if (plan.action === 'refuse') Object.assign(row, { state: 'refused', error: t(REFUSALS[plan.reason]) });
      if (plan.action === 'send') row.as = plan.as;
      this.files.set(id, file);
      this.rows.push(row);
    }
    this.pump();
  }

  retry(id: number): void {
    const row = this.row(id);
    if (row?.state !== 'failed') return;
    Object.assign(row, { state: 'waiting', loaded: 0, error: '' });
    this.pump();
  }

  // Stops a file on its way, or drops a row that is finished with.
  cancel(id: number): void {
    this.sending.get(id)?.abort();
    this.sending.delete(id);
    this.files.delete(id);
    this.rows = this.rows.filter((r) => r.id !== id);
    this.pump();
  }

  clearFinished(): void {
    for (const r of this.rows) if (r.state === 'done') this.files.delete(r.id);
    this.rows = this.rows.filter((r) => r.state !== 'done');
  }

  private row(id: number): UploadRow | undefined {
    return this.rows.find((r) => r.id === id);
  }

  private pump(): void {
    const running = this.rows.filter((r) => r.state === 'converting' || r.state === 'sending' || r.state === 'processing').length;
    const waiting = this.rows.filter((r) => r.state === 'waiting').slice(0, Math.max(0, PARALLEL - running));
    for (const r of waiting) void this.start(r.id);
    if (this.busy === 0 && this.sentSince) {
      this.sentSince = false;
      this.settled++;
    }
  }

  private async start(id: number): Promise<void> {
    let row = this.row(id);
    let file = this.files.get(id);
    if (!row || !file) return;
    if (row.converted && file.type !== 'image/jpeg') {
      row.state = 'converting';
      try {
        file = await this.convert(file);
        this.files.set(id, file);
      } catch {
        row = this.row(id);
        if (row) Object.assign(row, { state: 'refused', error: t('uploads.badType') });
        this.pump();
        return;
      }
      row = this.row(id);
      if (!row) return;
      row.total = file.size;
    }
    row.state = 'sending';
    const form = new FormData();
    form.append('file', file, file.name);
    if (row.target.placeId) form.append('place_id', row.target.placeId);
    const end = (change: Partial<UploadRow>) => {
      this.sending.delete(id);
      const r = this.row(id);
      if (!r) return;
      Object.assign(r, change);
      this.sentSince ||= change.state === 'done';
      this.pump();
    };
    this.sending.set(id, this.transport.send(urlFor(row.target, row.as), this.token(), form, {
      progress: (loaded, total) => {
        const r = this.row(id);
        if (r?.state === 'sending') Object.assign(r, { loaded, total });
      },
      sent: () => {
        const r = this.row(id);
        if (r?.state === 'sending') Object.assign(r, { state: 'processing', loaded: r.total });
      },
      answer: (status, body) => {
        if (status === 401) hooks.onRevoked();
        hooks.onNetwork(true);
        end(status >= 200 && status < 300 ? { state: 'done', loaded: this.row(id)?.total ?? 0 } : { state: 'failed', error: failure(status, body) });
      },
      failed: () => {
        hooks.onNetwork(false);
        end({ state: 'failed', error: t('errors.network') });
      },
    }));
  }
}

export const uploads = new Uploads(xhrTransport);

// Leaving the page would drop what is still on its way.
if (typeof window !== 'undefined') {
  addEventListener('beforeunload', (e) => {
    if (uploads.busy === 0) return;
    e.preventDefault();
    e.returnValue = '';
  });
}

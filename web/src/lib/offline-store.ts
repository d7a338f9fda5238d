// What this device keeps of the screens it has shown, so they can be read
// again without a connection: one IndexedDB object store of answers, each
// under its user and the screen's key. At most `limit` entries (100 unless
// told) of at most `maxText` characters of JSON each (2 million); the entry
// saved longest ago goes first. Any failure (private mode, a full disk, a
// database that never opens) means "not kept": nothing here throws.

export interface Kept<T = unknown> {
  data: T;
  savedAt: number;
}

export interface StoreOptions {
  factory?: () => IDBFactory | undefined;
  limit?: number;
  maxText?: number;
  // How long an operation may take before it counts as failed.
  waitMs?: number;
}

interface Row {
  user: string;
  key: string;
  savedAt: number;
  text: string;
}

const NAME = 'wanderkin-offline';
const STORE = 'kept';

function settled(req: IDBRequest): Promise<unknown> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

function committed(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error);
  });
}

function within<T>(work: Promise<T>, ms: number, fallback: T): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<T>((resolve) => (timer = setTimeout(() => resolve(fallback), ms)));
  return Promise.race([work.catch(() => fallback), late]).finally(() => clearTimeout(timer));
}

export class OfflineStore {
  private readonly factory: () => IDBFactory | undefined;
  private readonly limit: number;
  private readonly maxText: number;
  private readonly waitMs: number;
  private db: Promise<IDBDatabase | null> | undefined;

  constructor(options: StoreOptions = {}) {
    this.factory = options.factory ?? (() => globalThis.indexedDB);
    this.limit = options.limit ?? 100;
    this.maxText = options.maxText ?? 2_000_000;
    this.waitMs = options.waitMs ?? 3000;
  }

  async get<T>(user: string, key: string): Promise<Kept<T> | undefined> {
    return this.run(async (db) => {
      const row = (await settled(db.transaction(STORE).objectStore(STORE).get([user, key]))) as Row | undefined;
      if (!row || typeof row.text !== 'string') return undefined;
      return { data: JSON.parse(row.text) as T, savedAt: row.savedAt };
    }, undefined);
  }

  // Whether the answer was kept. Writes run in the order they were asked
  // for, so one asked for before a clear() never outlives it.
  async put(user: string, key: string, data: unknown, savedAt = Date.now()): Promise<boolean> {
    let text: string | undefined;
    try {
      text = JSON.stringify(data);
    } catch {
      return false;
    }
    if (text === undefined || text.length > this.maxText) return false;
    const row: Row = { user, key, savedAt, text };
    return this.run(async (db) => {
      const tx = db.transaction(STORE, 'readwrite');
      const store = tx.objectStore(STORE);
      store.put(row);
      // Callbacks, not awaits: the transaction must still be active for the deletes.
      const count = store.count();
      count.onsuccess = () => {
        let extra = count.result - this.limit;
        if (extra <= 0) return;
        const oldest = store.index('savedAt').openCursor();
        oldest.onsuccess = () => {
          const cursor = oldest.result;
          if (!cursor || extra-- <= 0) return;
          cursor.delete();
          cursor.continue();
        };
      };
      await committed(tx);
      return true;
    }, false);
  }

  async clear(): Promise<void> {
    await this.run(async (db) => {
      const tx = db.transaction(STORE, 'readwrite');
      tx.objectStore(STORE).clear();
      await committed(tx);
    }, undefined);
  }

  private async run<T>(work: (db: IDBDatabase) => Promise<T>, fallback: T): Promise<T> {
    const db = await within(this.open(), this.waitMs, null);
    if (!db) return fallback;
    try {
      return await within(work(db), this.waitMs, fallback);
    } catch {
      return fallback;
    }
  }

  // Opened once; a database that cannot be opened stays "not kept" for this page.
  private open(): Promise<IDBDatabase | null> {
    this.db ??= new Promise((resolve) => {
      let req: IDBOpenDBRequest;
      try {
        const factory = this.factory();
        if (!factory) return resolve(null);
        req = factory.open(NAME, 1);
      } catch {
        return resolve(null);
      }
      req.onupgradeneeded = () => {
        const store = req.result.createObjectStore(STORE, { keyPath: ['user', 'key'] });
        store.createIndex('savedAt', 'savedAt');
      };
      req.onsuccess = () => {
        const db = req.result;
        // Another tab upgrading the database: let it, and open again next time.
        db.onversionchange = () => {
          db.close();
          this.db = undefined;
        };
        resolve(db);
      };
      req.onerror = () => resolve(null);
      req.onblocked = () => resolve(null);
    });
    return this.db;
  }
}

// The one store of this browser.
export const keptStore = new OfflineStore();

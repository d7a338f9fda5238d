// The one piece behind the settings switch and the reminder card: the
// current push state, and the actions that change it.
import { errorText } from '../../lib/errors';
import { t } from '../../lib/i18n/index.svelte';
import { sendTest } from './api';
import { dismiss, readFacts, turnOff, turnOn } from './client';
import { pushState, type PushState } from './state';
import type { MessageKey } from '../../lib/i18n/zh-TW';

// What a state that cannot be turned on says about itself.
const NOTES: Partial<Record<PushState, MessageKey>> = {
  'needs-home-screen': 'push.homeScreen',
  unavailable: 'push.unavailable',
  denied: 'push.denied',
  unsupported: 'push.unsupported',
};
export function noteOf(state: PushState | null): MessageKey | undefined {
  return state ? NOTES[state] : undefined;
}

export interface PushControl {
  state: PushState | null; // null until known
  busy: boolean;
  note: string; // the outcome of the last action
  error: string;
  load(): Promise<void>;
  on(): Promise<void>;
  off(): Promise<void>;
  test(): Promise<void>;
  dismiss(): void;
}

// `offer`: the card, which a dismissal hides; the switch ignores dismissals.
export function pushControl(offer: boolean): PushControl {
  let publicKey = '';
  const act = async (run: () => Promise<void>) => {
    c.busy = true;
    c.error = '';
    c.note = '';
    try {
      await run();
    } catch (err) {
      c.error = errorText(err);
    } finally {
      c.busy = false;
    }
  };
  const c: PushControl = $state({
    state: null,
    busy: false,
    note: '',
    error: '',
    async load() {
      try {
        const facts = await readFacts();
        publicKey = facts.publicKey ?? '';
        c.state = pushState(offer ? facts : { ...facts, dismissedUntil: 0 });
      } catch (err) {
        c.error = errorText(err);
      }
    },
    on: () =>
      act(async () => {
        await turnOn(publicKey);
        await c.load();
        if (c.state === 'subscribed') c.note = t('push.on');
      }),
    off: () =>
      act(async () => {
        await turnOff();
        await c.load();
        c.note = t('push.off');
      }),
    test: () =>
      act(async () => {
        await sendTest(t('push.testBody'));
        c.note = t('push.sent');
      }),
    dismiss() {
      dismiss();
      c.state = 'dismissed';
    },
  });
  return c;
}

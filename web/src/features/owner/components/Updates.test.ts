// @vitest-environment jsdom
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { resetScreens, setUpScreens, signIn, stubServer, type Reply } from '../../../test/screen';
import Updates from './Updates.svelte';

const status = { current_version: '1.0.0', latest_version: '1.1.0', update_available: true, download_url: 'https://example.org/dl' };

// Answers each call with the next reply of its list, the last one from then on.
function replies(list: Reply[]): () => Reply {
  let i = 0;
  return () => list[Math.min(i++, list.length - 1)];
}

beforeAll(setUpScreens);
beforeEach(() => {
  resetScreens('/owner');
  signIn('admin', 'd1');
});

describe('the updates panel', () => {
  it.each([
    {
      name: 'a server without the updater says so',
      start: { body: {} },
      states: [{ status: 404, body: { error: 'not found', code: 'HTTP_404' } }],
      health: [{ body: {} }],
      shows: 'Updates are not available on this server.',
      reloads: false,
    },
    {
      name: 'nothing newer answers 409',
      start: { status: 409, body: { error: 'already up to date', code: 'HTTP_409' } },
      states: [{ body: { running: false, finished: false } }],
      health: [{ body: {} }],
      shows: 'Already up to date.',
      reloads: false,
    },
    {
      name: 'a failed download shows its error and offers the button again',
      start: { body: { status: 'started' } },
      states: [{ body: { running: false, finished: false } }, { body: { running: true, finished: false } }, { body: { running: false, finished: true, error: 'download failed: disk full' } }],
      health: [{ body: {} }],
      shows: 'download failed: disk full',
      reloads: false,
    },
    {
      name: 'a finished download waits for the restart, then reloads',
      start: { body: { status: 'started' } },
      states: [{ body: { running: false, finished: false } }, { body: { running: true, finished: false } }, { body: { running: false, finished: true } }],
      health: [{ body: {} }, { status: 502 }, { status: 502 }, { body: {} }],
      shows: 'Restarting…',
      reloads: true,
    },
  ])('$name', async ({ start, states, health, shows, reloads }) => {
    const calls = stubServer({
      'GET /api/update-status': { body: status },
      'GET /api/self-update/status': replies(states),
      'POST /api/self-update': start,
      'GET /health': replies(health),
    });
    const reload = vi.fn();
    render(Updates, { every: 5, reload });
    expect((await screen.findByRole('link', { name: 'Download the installer' })).getAttribute('href')).toBe(status.download_url);
    const button = screen.queryByRole('button', { name: 'Update now' });
    if (button) await fireEvent.click(button);
    await screen.findByText(shows);
    if (reloads) {
      await vi.waitFor(() => expect(reload).toHaveBeenCalledTimes(1));
      // Only once the server had gone away and come back.
      expect(calls.filter((c) => c.path === '/health').length).toBeGreaterThanOrEqual(3);
    } else {
      await new Promise((r) => setTimeout(r, 50));
      expect(reload).not.toHaveBeenCalled();
    }
    if (shows.startsWith('download failed')) expect(screen.getByRole('button', { name: 'Update now' })).toBeTruthy();
  });
});

// @vitest-environment jsdom
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { resetScreens, setUpScreens, signIn, stubServer, type Call } from '../../../test/screen';
import MapTiles from './MapTiles.svelte';

let calls: Call[];
let stored: Record<string, unknown>;
const puts = () => calls.filter((c) => c.method === 'PUT').map((c) => c.body);

beforeAll(setUpScreens);
beforeEach(() => {
  resetScreens('/settings');
  signIn('member', 'd1');
  stored = { lang: 'en', map_tile_url: 'https://old.example/{z}/{x}/{y}.png', map_attribution: 'Old' };
  calls = stubServer({
    'GET /api/preferences': () => ({ body: stored }),
    'PUT /api/preferences': (call) => ((stored = call.body as Record<string, unknown>), { body: stored }),
  });
  render(MapTiles);
});

describe('the map background setting', () => {
  it('refuses a template the map could not use, and saves one it can beside the other preferences', async () => {
    const url = await screen.findByLabelText('Tile address');
    expect((url as HTMLInputElement).value).toBe('https://old.example/{z}/{x}/{y}.png');
    await fireEvent.input(url, { target: { value: 'https://new.example/{z}/{x}.png' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(screen.getByRole('alert').textContent).toBe('The address must contain {z}, {x} and {y}.');
    expect(url.getAttribute('aria-invalid')).toBe('true');
    expect(puts()).toEqual([]);

    await fireEvent.input(url, { target: { value: ' https://new.example/{z}/{x}/{y}.png ' } });
    await fireEvent.input(screen.getByLabelText('Attribution'), { target: { value: '© New' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await vi.waitFor(() => expect(puts()).toHaveLength(1));
    expect(stored).toEqual({ lang: 'en', map_tile_url: 'https://new.example/{z}/{x}/{y}.png', map_attribution: '© New' });
  });

  it('resets to the default by dropping both keys', async () => {
    await fireEvent.click(await screen.findByRole('button', { name: 'Reset' }));
    await vi.waitFor(() => expect(puts()).toHaveLength(1));
    expect(stored).toEqual({ lang: 'en' });
    expect((screen.getByLabelText('Tile address') as HTMLInputElement).value).toBe('');
  });
});

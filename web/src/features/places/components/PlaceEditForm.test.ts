// @vitest-environment jsdom
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { resetScreens, setUpScreens, signIn, stubServer } from '../../../test/screen';
import type { Place } from '../types';
import PlaceEditForm from './PlaceEditForm.svelte';

const place: Place = { id: 'p1', name: 'Kinkaku-ji', lat: 35.0394, lng: 135.7292, city: 'Kyoto', group_id: 'g1' };
const noop = () => {};

beforeAll(setUpScreens);
beforeEach(() => {
  resetScreens('/places/p1');
  signIn();
});

describe('editing a place', () => {
  it('keeps what was typed across a reload, over the place as it is by then, and sends only that', async () => {
    const first = render(PlaceEditForm, { place, onsaved: noop, oncancel: noop });
    await fireEvent.input(screen.getByLabelText('Notes'), { target: { value: 'Go early' } });
    first.unmount();

    // Meanwhile someone else renamed it.
    const calls = stubServer({ 'PUT /api/places/p1': { body: { message: 'updated' } } });
    let saved: Place | undefined;
    render(PlaceEditForm, { place: { ...place, name: 'Golden Pavilion' }, onsaved: (p: Place) => (saved = p), oncancel: noop });
    expect((screen.getByLabelText('Name') as HTMLInputElement).value).toBe('Golden Pavilion');
    expect((screen.getByLabelText('Notes') as HTMLTextAreaElement).value).toBe('Go early');
    await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await expect.poll(() => saved?.notes).toBe('Go early');
    expect(calls.map((c) => [c.method, c.path, c.body])).toEqual([['PUT', '/api/places/p1', { notes: 'Go early' }]]);
    expect(Object.keys(localStorage).filter((k) => k.startsWith('wk.draft.'))).toEqual([]);
  });

  it('leaves no draft when nothing was typed', async () => {
    const form = render(PlaceEditForm, { place, onsaved: noop, oncancel: noop });
    await fireEvent.input(screen.getByLabelText('City'), { target: { value: 'Kyoto' } });
    form.unmount();
    expect(Object.keys(localStorage).filter((k) => k.startsWith('wk.draft.'))).toEqual([]);
  });

  it('sends nothing while a field is out of bounds, and says which', async () => {
    const calls = stubServer({});
    render(PlaceEditForm, { place, onsaved: noop, oncancel: noop });
    await fireEvent.input(screen.getByLabelText('Longitude'), { target: { value: '181' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(screen.getByText('Enter a number from -180 to 180.')).toBeTruthy();
    expect(screen.getByLabelText('Longitude').getAttribute('aria-invalid')).toBe('true');
    await expect.poll(() => document.activeElement, { timeout: 5000 }).toBe(screen.getByLabelText('Longitude'));
    expect(calls).toEqual([]);
  });
});

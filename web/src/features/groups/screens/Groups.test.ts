// @vitest-environment jsdom
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { resetScreens, setUpScreens, signIn, stubServer } from '../../../test/screen';
import Groups from './Groups.svelte';

beforeAll(setUpScreens);
beforeEach(() => resetScreens('/groups'));

describe('the groups screen', () => {
  it.each([
    ['member', 'Ask an admin or sharer to add you to a group', false],
    ['sharer', 'No groups yet. Create one for the people you travel with.', true],
  ])('tells a %s with no group the next step', async (role, text, creates) => {
    signIn(role);
    stubServer({ 'GET /api/groups': { body: { data: [] } } });
    render(Groups);
    await screen.findByText(text);
    expect(screen.queryAllByRole('button', { name: 'New group' }).length > 0).toBe(creates);
    expect(screen.queryByRole('button', { name: 'All groups' })).toBeNull();
  });

  it("shows counts and owner badges, and an admin's switch to every group", async () => {
    signIn('admin');
    const calls = stubServer({
      'GET /api/groups': { body: { data: [
        { id: 'g1', name: 'Family', member_count: 3, is_owner: true },
        { id: 'g2', name: 'Climbing club', member_count: 1, is_owner: false },
      ] } },
      'GET /api/groups?all=1': { body: { data: [{ id: 'g3', name: 'Book club', owner_name: 'Ben', member_count: 5 }] } },
    });
    render(Groups);
    const family = await screen.findByRole('link', { name: /Family/ });
    expect(family.getAttribute('href')).toBe('/groups/g1');
    expect(family.textContent).toMatch(/3 members.*Owner/);
    expect(screen.getByRole('link', { name: /Climbing club/ }).textContent).not.toContain('Owner');

    await fireEvent.click(screen.getByRole('button', { name: 'All groups' }));
    const book = await screen.findByRole('link', { name: /Book club/ });
    expect(book.textContent).toMatch(/5 members.*Created by Ben/);
    expect(screen.queryByText('Family')).toBeNull();
    expect(calls.map((c) => c.path)).toEqual(['/api/groups', '/api/groups?all=1']);
  });
});

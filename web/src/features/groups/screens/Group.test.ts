// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import { resetScreens, setUpScreens, signIn, stubServer, type Call, type Routes } from '../../../test/screen';
import Group from './Group.svelte';

const G = 'g1';
const MESSAGES = `GET /api/groups/${G}/messages`;
const member = (user_id: string, name: string, role = 'member') => ({ id: `r-${user_id}`, user_id, name, email: `${name}@example.com`, role });
const hello = { id: 'm1', user_id: 'u2', user_name: 'Ben', content: 'Hello there', created_at: '2026-06-01T10:00:00Z' };

// The signed-in user (u1) on a group's roster with `role`, or not on it.
function group(role: 'owner' | 'member' | 'none'): Routes {
  const onRoster = role !== 'none';
  return {
    'GET /api/groups': { body: { data: onRoster ? [{ id: G, name: 'Family', member_count: 2, is_owner: role === 'owner' }] : [] } },
    'GET /api/groups?all=1': { body: { data: [{ id: G, name: 'Family', owner_name: 'Ben', member_count: 2 }] } },
    [`GET /api/groups/${G}/members`]: { body: { data: [member('u1', 'Mei', onRoster ? role : 'member'), member('u2', 'Ben', 'owner')] } },
    [`GET /api/trips?group_id=${G}&limit=50&page=1`]: { body: { data: [], total: 0, page: 1, limit: 50 } },
    [MESSAGES]: { body: { data: [hello] } },
  };
}

const messageCalls = (calls: Call[]) => calls.filter((c) => `${c.method} ${c.path}` === MESSAGES).length;

beforeAll(setUpScreens);
beforeEach(() => resetScreens(`/groups/${G}`));
afterEach(() => vi.useRealTimers());

describe("a group's screen", () => {
  it.each([
    ['a roster owner', 'sharer', 'owner', ['Delete group', 'Remove Ben', 'Add member', 'Invite someone new']],
    ['a member', 'member', 'member', []],
    ['an admin who is a member', 'admin', 'member', ['Delete group']],
  ] as const)('offers %s only the changes it may make', async (_, userRole, rosterRole, buttons) => {
    signIn(userRole);
    stubServer(group(rosterRole));
    render(Group, { params: { id: G } });
    await screen.findByText('Hello there');
    const offered = screen.queryAllByRole('button', { name: /^(Remove|Add member|Invite|Delete group)/ }).map((b) => b.getAttribute('aria-label') ?? b.textContent);
    expect(offered).toEqual(buttons);
  });

  it('lets an admin off the roster see the group only to delete it, and tells others it was not found', async () => {
    signIn('admin');
    const calls = stubServer(group('none'));
    const { unmount } = render(Group, { params: { id: G } });
    await screen.findByText(/not on this group's roster/);
    expect(screen.getByRole('button', { name: 'Delete group' })).toBeTruthy();
    expect(messageCalls(calls)).toBe(0);
    unmount();

    signIn('sharer');
    stubServer(group('none'));
    render(Group, { params: { id: G } });
    expect((await screen.findByRole('alert')).textContent).toContain('Group not found.');
  });

  it('invites someone new onto the roster, keeping the link when adding them fails until Retry', async () => {
    signIn('sharer');
    const routes = group('owner');
    const link = 'http://home.test/pair#offer2=abc';
    routes['POST /api/pairing/member-invite'] = { body: { offer2: {}, url2: link, user_id: 'u9' } };
    routes[`POST /api/groups/${G}/members`] = { status: 503, body: { error: 'busy', code: 'HTTP_503' } };
    const calls = stubServer(routes);
    render(Group, { params: { id: G } });
    await fireEvent.click(await screen.findByRole('button', { name: 'Invite someone new' }));
    const dialog = screen.getByRole('dialog');
    await fireEvent.input(within(dialog).getByLabelText('Their name'), { target: { value: ' Kai ' } });
    await fireEvent.click(within(dialog).getByRole('button', { name: 'Create invite link' }));

    const failed = await within(dialog).findByText(/adding them to this group failed/);
    expect(within(dialog).getByText(link)).toBeTruthy();
    routes[`POST /api/groups/${G}/members`] = { status: 201, body: member('u9', 'Kai') };
    routes[`GET /api/groups/${G}/members`] = { body: { data: [member('u1', 'Mei', 'owner'), member('u2', 'Ben'), member('u9', 'Kai')] } };
    await fireEvent.click(within(failed.parentElement!).getByRole('button', { name: 'Retry' }));

    await screen.findByRole('button', { name: 'Remove Kai' });
    expect(within(dialog).queryByText(/failed/)).toBeNull();
    expect(within(dialog).getByText(link)).toBeTruthy();
    expect(calls.filter((c) => c.method === 'POST').map((c) => [c.path, c.body])).toEqual([
      ['/api/pairing/member-invite', { name: 'Kai' }],
      [`/api/groups/${G}/members`, { user_id: 'u9' }],
      [`/api/groups/${G}/members`, { user_id: 'u9' }],
    ]);
  });

  it('refuses a message over 2000 characters, counting characters as the server does', async () => {
    signIn('member');
    const calls = stubServer(group('member'));
    render(Group, { params: { id: G } });
    const field = await screen.findByLabelText('Message');
    await fireEvent.input(field, { target: { value: '好'.repeat(2000) } });
    expect(screen.getByText('2000 / 2000')).toBeTruthy();
    expect(screen.queryByText('A message can be at most 2000 characters.')).toBeNull();

    await fireEvent.input(field, { target: { value: '好'.repeat(2001) } });
    expect(screen.getByText('2001 / 2000').getAttribute('aria-live')).toBe('polite');
    await fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    expect(screen.getByText('A message can be at most 2000 characters.')).toBeTruthy();
    expect(calls.some((c) => c.method === 'POST')).toBe(false);
  });

  it('keeps a message that failed to send, and Retry sends it', async () => {
    signIn('member');
    const routes = group('member');
    routes[`POST /api/groups/${G}/messages`] = { status: 503, body: { error: 'busy', code: 'HTTP_503' } };
    const calls = stubServer(routes);
    render(Group, { params: { id: G } });
    const field = (await screen.findByLabelText('Message')) as HTMLTextAreaElement;
    await fireEvent.input(field, { target: { value: '  See you at the station  ' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Send' }));

    const failed = await screen.findByText(/^Not sent:/);
    expect(field.value).toBe('  See you at the station  ');
    routes[`POST /api/groups/${G}/messages`] = (call) => ({
      status: 201, body: { id: 'm2', group_id: G, user_id: 'u1', content: (call.body as { content: string }).content, created_at: '2026-06-01T10:05:00Z' },
    });
    await fireEvent.click(within(failed.parentElement!).getByRole('button', { name: 'Retry' }));

    const mine = await screen.findByText('See you at the station');
    expect(mine.closest('li')?.classList.contains('mine')).toBe(true);
    expect(field.value).toBe('');
    expect(calls.filter((c) => c.method === 'POST').map((c) => c.body)).toEqual([
      { content: 'See you at the station' }, { content: 'See you at the station' },
    ]);
  });

  it('polls the chat only while the page is visible, and at once when it is seen again', async () => {
    signIn('member');
    const calls = stubServer(group('member'));
    let state: DocumentVisibilityState = 'visible';
    vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => state);
    // Real time still passes for the screen to load; the test moves it on further.
    vi.useFakeTimers({ shouldAdvanceTime: true });
    render(Group, { params: { id: G } });
    await screen.findByText('Hello there');
    expect(messageCalls(calls)).toBe(1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(messageCalls(calls)).toBe(2);

    state = 'hidden';
    document.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(messageCalls(calls)).toBe(2);

    state = 'visible';
    document.dispatchEvent(new Event('visibilitychange'));
    expect(messageCalls(calls)).toBe(3);
  });
});

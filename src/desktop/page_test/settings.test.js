// The settings page against a stubbed host object: what each section shows
// for each answer, its timings, and how a rejected call reads.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const frontend = join(dirname(fileURLToPath(import.meta.url)), '..', 'frontend');
const html = readFileSync(join(frontend, 'index.html'), 'utf8');
const script = readFileSync(join(frontend, 'app.js'), 'utf8');

const $ = (id) => document.getElementById(id);
const visible = (id) => !$(id).hidden;

function bridge(overrides = {}) {
  const answers = {
    AccountStatus: { bound: false, owner_email: '' },
    StartBind: { verification_uri: 'https://hub.test/device', user_code: 'WXYZ-9876', expires_in: 600 },
    PollBind: { status: 'pending' },
    Unbind: null,
    GetUpdateStatus: { current_version: '', latest_version: '', update_available: false, download_url: '' },
    UpdateNow: null,
    SelfUpdateState: { running: true, finished: false },
    GetConnectStatus: 'unconfigured',
    GetConnectPublicURL: '',
    GetConnectCustomURL: '',
    SetConnectCustomURL: null,
    GetDataDir: '/srv/data',
    PickDataDir: '',
    SetDataDirAndRestart: null,
    GetAutoStart: false,
    SetAutoStart: null,
  };
  const api = {};
  for (const name of Object.keys(answers)) {
    api[name] = vi.fn(overrides[name] || (async () => answers[name]));
  }
  return api;
}

// Answers in turn, the last one repeated; an Error instance rejects.
function inTurn(...answers) {
  let i = 0;
  return async () => {
    const a = answers[Math.min(i++, answers.length - 1)];
    if (a instanceof Error) throw a.cause;
    return a;
  };
}
const rejecting = (value) => new Error('rejects', { cause: value });

let page;
async function open(api) {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  document.body.innerHTML = doc.body.innerHTML;
  (0, eval)(script);
  page = window.WanderkinSettings.start(api);
  await page.ready;
  return api;
}

async function click(id) {
  $(id).click();
  await vi.advanceTimersByTimeAsync(0);
}

beforeEach(() => {
  vi.useFakeTimers();
  window.confirm = vi.fn(() => true);
});
afterEach(() => {
  page?.stop();
  vi.useRealTimers();
});

describe('account binding', () => {
  it('shows the code, polls every 2 seconds through pending and failed polls, then shows the owner', async () => {
    const api = await open(bridge({
      PollBind: inTurn({ status: 'pending' }, { status: 'pending', error: 'Timeout was reached' },
                       { status: 'bound', owner_email: 'owner@example.test' }),
      AccountStatus: inTurn({ bound: false, owner_email: '' }, { bound: true, owner_email: 'owner@example.test' }),
    }));
    expect(visible('account-unbound')).toBe(true);
    await click('sign-in');
    expect(visible('bind-progress')).toBe(true);
    expect($('verification-url').value).toBe('https://hub.test/device');
    expect($('user-code').textContent).toBe('WXYZ-9876');
    expect($('bind-state').textContent).toBe('Waiting for approval…');

    await vi.advanceTimersByTimeAsync(1999);
    expect(api.PollBind).toHaveBeenCalledTimes(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(api.PollBind).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(2000);
    expect($('account-message').textContent).toBe('Timeout was reached');
    await vi.advanceTimersByTimeAsync(2000);
    expect(api.PollBind).toHaveBeenCalledTimes(3);
    expect($('account-message').textContent).toBe('Bound as owner@example.test');
    expect(visible('account-bound')).toBe(true);
    expect($('owner-email').textContent).toBe('owner@example.test');
    await vi.advanceTimersByTimeAsync(10000);
    expect(api.PollBind).toHaveBeenCalledTimes(3);
  });

  it.each([
    ['expired', { status: 'expired' }, 'Timed out waiting for approval — please sign in to bind again'],
    ['rejected', rejecting('binding flow not started yet'), 'binding flow not started yet'],
  ])('returns to the unbound state when the flow is %s', async (_, answer, text) => {
    const api = await open(bridge({ PollBind: inTurn(answer) }));
    await click('sign-in');
    await vi.advanceTimersByTimeAsync(2000);
    expect($('account-message').textContent).toBe(text);
    expect($('account-message').classList.contains('error')).toBe(true);
    expect(visible('account-unbound')).toBe(true);
    expect(visible('bind-progress')).toBe(false);
    await vi.advanceTimersByTimeAsync(10000);
    expect(api.PollBind).toHaveBeenCalledTimes(1);
  });

  it('shows why a start failed, and unbinds only after confirmation', async () => {
    const api = await open(bridge({
      StartBind: inTurn(rejecting('already bound — unbind first, then sign in again')),
      AccountStatus: inTurn({ bound: true, owner_email: 'owner@example.test' }),
    }));
    window.confirm = vi.fn(() => false);
    await click('unbind');
    expect(api.Unbind).not.toHaveBeenCalled();
    window.confirm = vi.fn(() => true);
    await click('unbind');
    expect(window.confirm.mock.calls[0][0]).toContain("You'll need to sign in again");
    expect($('account-message').textContent).toBe('Unbound');
    await click('sign-in');
    expect($('account-message').textContent).toBe('already bound — unbind first, then sign in again');
    expect(api.PollBind).not.toHaveBeenCalled();
  });
});

describe('rejection messages', () => {
  it.each([
    ['a string', 'disk full', 'disk full'],
    ['an object with a message', { message: 'no such folder' }, 'no such folder'],
    ['another value, as JSON', { code: 7 }, '{"code":7}'],
    ['nothing', undefined, 'An unknown error occurred'],
    ['null', null, 'An unknown error occurred'],
  ])('reads %s', async (_, value, text) => {
    await open(bridge({ SetConnectCustomURL: inTurn(rejecting(value)) }));
    await click('save-custom');
    expect($('custom-message').textContent).toBe(text);
  });
});

describe('connect tunnel', () => {
  it.each([
    ['disabled', 'Disabled (WANDERKIN_DISABLE_TUNNEL)'],
    ['custom', 'Using custom URL'],
    ['unconfigured', 'Not issued yet (bind an account first)'],
    ['connecting', 'Connecting'],
    ['connected', 'Connected'],
    ['reconnecting', 'Reconnecting'],
    ['stopped', 'Stopped'],
    ['handshaking', 'handshaking'],
  ])('names the status %s', async (word, label) => {
    await open(bridge({ GetConnectStatus: inTurn(word) }));
    expect($('tunnel-label').textContent).toBe(label);
  });

  it('reads status and URL every 3 seconds and saves the trimmed custom URL', async () => {
    const api = await open(bridge({
      GetConnectPublicURL: inTurn('', 'https://abc.hub.test'),
      GetConnectCustomURL: inTurn('https://mine.test'),
    }));
    expect($('public-url').value).toBe('Not issued yet');
    expect($('custom-url').value).toBe('https://mine.test');
    await vi.advanceTimersByTimeAsync(3000);
    expect(api.GetConnectStatus).toHaveBeenCalledTimes(2);
    expect($('public-url').value).toBe('https://abc.hub.test');
    expect(api.GetConnectCustomURL).toHaveBeenCalledTimes(1);

    $('custom-url').value = '  https://trips.example.com  ';
    $('save-custom').click();
    expect($('custom-message').textContent).toBe('Saving…');
    await vi.advanceTimersByTimeAsync(0);
    expect(api.SetConnectCustomURL).toHaveBeenCalledWith('https://trips.example.com');
    expect($('custom-message').textContent).toBe('Saved');
  });
});

describe('data directory', () => {
  it('tells the same folder apart from another, and applies only after confirmation', async () => {
    const api = await open(bridge({
      PickDataDir: inTurn('/srv/data', '', '/mnt/new'),
      SetDataDirAndRestart: inTurn(rejecting('permission denied')),
    }));
    expect($('data-dir').value).toBe('/srv/data');
    await click('choose-dir');
    expect($('dir-message').textContent).toBe('Same as current location');
    expect($('apply-dir').disabled).toBe(true);
    await click('choose-dir');
    expect($('dir-message').textContent).toBe('Same as current location');  // a cancelled dialog changes nothing
    await click('choose-dir');
    expect($('dir-message').textContent).toContain('not applied yet');
    expect($('apply-dir').disabled).toBe(false);

    window.confirm = vi.fn(() => false);
    await click('apply-dir');
    expect(api.SetDataDirAndRestart).not.toHaveBeenCalled();
    window.confirm = vi.fn(() => true);
    await click('apply-dir');
    const question = window.confirm.mock.calls[0][0];
    expect(question).toContain('/mnt/new');
    expect(question).toContain('neither moved nor deleted');
    expect(api.SetDataDirAndRestart).toHaveBeenCalledWith('/mnt/new');
    expect($('dir-message').textContent).toBe('permission denied');
    expect($('apply-dir').disabled).toBe(false);
  });
});

describe('start on boot', () => {
  it('puts the box back and shows the error when the change fails', async () => {
    const api = await open(bridge({
      GetAutoStart: inTurn(true),
      SetAutoStart: inTurn(null, rejecting({ message: 'failed to write start-on-boot setting: denied' })),
    }));
    const box = $('autostart');
    expect(box.checked).toBe(true);
    await click('autostart');
    expect(api.SetAutoStart).toHaveBeenLastCalledWith(false);
    expect($('autostart-message').textContent).toBe('Disabled');
    await click('autostart');
    expect(api.SetAutoStart).toHaveBeenLastCalledWith(true);
    expect(box.checked).toBe(false);
    expect($('autostart-message').textContent).toBe('failed to write start-on-boot setting: denied');
  });
});

describe('version', () => {
  const available = { current_version: '0.4.1', latest_version: '0.5.0', update_available: true,
                      download_url: 'https://hub.test/download' };

  it.each([
    ['unknown', { ...available, current_version: '' }, false, '', false],
    ['up to date', { ...available, latest_version: '0.4.1', update_available: false }, true, 'Up to date — v0.4.1', false],
    ['newer, no download page', { ...available, download_url: '' }, true, 'Update available — v0.5.0 (running v0.4.1)', false],
    ['newer', available, true, 'Update available — v0.5.0 (running v0.4.1)', true],
  ])('shows %s', async (_, status, shown, text, button) => {
    await open(bridge({ GetUpdateStatus: inTurn(status) }));
    expect(visible('version')).toBe(shown);
    if (shown) expect($('version-text').textContent).toBe(text);
    expect(visible('update-now')).toBe(button);
  });

  it('reads the status every 5 minutes, and shows a failed update and stops asking', async () => {
    const api = await open(bridge({
      GetUpdateStatus: inTurn(available),
      SelfUpdateState: inTurn({ running: true, finished: false },
                              { running: false, finished: false, error: 'download installer: unexpected status 404' }),
    }));
    await vi.advanceTimersByTimeAsync(5 * 60 * 1000);
    expect(api.GetUpdateStatus).toHaveBeenCalledTimes(2);

    await click('update-now');
    expect(api.UpdateNow).toHaveBeenCalledTimes(1);
    expect($('update-message').textContent).toBe('Downloading and installing… the app will close and reopen.');
    expect($('update-now').disabled).toBe(true);
    await vi.advanceTimersByTimeAsync(1500);
    expect($('update-now').disabled).toBe(true);
    await vi.advanceTimersByTimeAsync(1500);
    expect($('update-message').textContent).toBe('Update failed: download installer: unexpected status 404');
    expect($('update-now').disabled).toBe(false);
    await vi.advanceTimersByTimeAsync(6000);
    expect(api.SelfUpdateState).toHaveBeenCalledTimes(2);
  });
});

// The settings page. It talks only to the host object the window exposes
// (window.App): each method returns a promise that resolves with the answer
// or rejects with the error's text.
(function () {
  'use strict';

  const BIND_POLL_MS = 2000;
  const TUNNEL_EVERY_MS = 3000;
  const UPDATE_STATUS_EVERY_MS = 5 * 60 * 1000;
  const SELF_UPDATE_EVERY_MS = 1500;

  const TUNNEL_WORDS = {
    disabled: 'Disabled (WANDERKIN_DISABLE_TUNNEL)',
    custom: 'Using custom URL',
    unconfigured: 'Not issued yet (bind an account first)',
    connecting: 'Connecting',
    connected: 'Connected',
    reconnecting: 'Reconnecting',
    stopped: 'Stopped',
  };

  // The text of a rejected call.
  function errorText(e) {
    if (e === undefined || e === null) return 'An unknown error occurred';
    if (typeof e === 'string') return e || 'An unknown error occurred';
    if (typeof e.message === 'string' && e.message) return e.message;
    try {
      const json = JSON.stringify(e);
      if (json !== undefined) return json;
    } catch (_) {
      // a value JSON cannot write (a cycle) has no better text
    }
    return 'An unknown error occurred';
  }

  function tunnelLabel(word) {
    return Object.prototype.hasOwnProperty.call(TUNNEL_WORDS, word) ? TUNNEL_WORDS[word] : String(word);
  }

  function start(api) {
    const $ = (id) => document.getElementById(id);
    const show = (el, on) => { el.hidden = !on; };
    const say = (el, text, isError) => {
      el.textContent = text;
      el.classList.toggle('error', !!isError);
    };

    // Account binding.
    const account = {
      loading: $('account-loading'), bound: $('account-bound'), unbound: $('account-unbound'),
      progress: $('bind-progress'), email: $('owner-email'), url: $('verification-url'),
      code: $('user-code'), state: $('bind-state'), message: $('account-message'),
      signIn: $('sign-in'), unbind: $('unbind'),
    };
    let pollTimer = null;

    function accountView(view) {
      show(account.loading, view === 'loading');
      show(account.bound, view === 'bound');
      show(account.unbound, view === 'unbound');
      show(account.progress, view === 'progress');
      account.signIn.disabled = false;
    }

    async function loadAccount() {
      accountView('loading');
      try {
        const s = await api.AccountStatus();
        if (s && s.bound) {
          account.email.textContent = s.owner_email;
          accountView('bound');
        } else {
          accountView('unbound');
        }
      } catch (e) {
        accountView('unbound');
        say(account.message, errorText(e), true);
      }
    }

    function stopPolling() {
      if (pollTimer !== null) clearTimeout(pollTimer);
      pollTimer = null;
    }

    async function pollBind() {
      pollTimer = null;
      let r;
      try {
        r = await api.PollBind();
      } catch (e) {
        accountView('unbound');
        say(account.message, errorText(e), true);
        return;
      }
      if (r.status === 'bound') {
        say(account.message, 'Bound as ' + r.owner_email, false);
        await loadAccount();
      } else if (r.status === 'expired') {
        accountView('unbound');
        say(account.message, 'Timed out waiting for approval — please sign in to bind again', true);
      } else {
        // Pending, or a failed poll: the flow goes on until it ends.
        say(account.message, r.error || '', !!r.error);
        pollTimer = setTimeout(pollBind, BIND_POLL_MS);
      }
    }

    account.signIn.addEventListener('click', async () => {
      stopPolling();
      account.signIn.disabled = true;
      say(account.message, '', false);
      try {
        const r = await api.StartBind();
        account.url.value = r.verification_uri;
        account.code.textContent = r.user_code;
        account.state.textContent = 'Waiting for approval…';
        accountView('progress');
        pollTimer = setTimeout(pollBind, BIND_POLL_MS);
      } catch (e) {
        accountView('unbound');
        say(account.message, errorText(e), true);
      }
    });

    account.unbind.addEventListener('click', async () => {
      const sure = window.confirm(
        "Are you sure you want to unbind this backend's owner? You'll need to sign in again to bind it.");
      if (!sure) return;
      try {
        await api.Unbind();
        accountView('unbound');
        say(account.message, 'Unbound', false);
      } catch (e) {
        say(account.message, errorText(e), true);
      }
    });

    // Version.
    const version = { section: $('version'), text: $('version-text'), button: $('update-now'), message: $('update-message') };
    let selfUpdateTimer = null;

    async function loadVersion() {
      let s;
      try {
        s = await api.GetUpdateStatus();
      } catch (_) {
        return;  // shown again at the next reading
      }
      if (!s || !s.current_version) {
        show(version.section, false);
        return;
      }
      show(version.section, true);
      if (s.update_available) {
        version.text.textContent =
          'Update available — v' + s.latest_version + ' (running v' + s.current_version + ')';
      } else {
        version.text.textContent = 'Up to date — v' + s.current_version;
      }
      show(version.button, !!(s.update_available && s.download_url));
    }

    function updateFailed(text) {
      if (selfUpdateTimer !== null) clearInterval(selfUpdateTimer);
      selfUpdateTimer = null;
      version.button.disabled = false;
      say(version.message, 'Update failed: ' + text, true);
    }

    version.button.addEventListener('click', async () => {
      version.button.disabled = true;
      say(version.message, 'Downloading and installing… the app will close and reopen.', false);
      try {
        await api.UpdateNow();
      } catch (e) {
        updateFailed(errorText(e));
        return;
      }
      if (selfUpdateTimer !== null) clearInterval(selfUpdateTimer);
      selfUpdateTimer = setInterval(async () => {
        try {
          const st = await api.SelfUpdateState();
          if (st && st.error) updateFailed(st.error);
        } catch (e) {
          updateFailed(errorText(e));
        }
      }, SELF_UPDATE_EVERY_MS);
    });

    // Connect tunnel.
    const tunnel = {
      dot: $('tunnel-dot'), label: $('tunnel-label'), publicURL: $('public-url'),
      custom: $('custom-url'), save: $('save-custom'), message: $('custom-message'),
    };

    async function loadTunnel() {
      try {
        const [word, url] = await Promise.all([api.GetConnectStatus(), api.GetConnectPublicURL()]);
        tunnel.dot.className = 'dot ' + (TUNNEL_WORDS[word] ? word : '');
        tunnel.label.textContent = tunnelLabel(word);
        tunnel.publicURL.value = url || 'Not issued yet';
      } catch (e) {
        tunnel.label.textContent = errorText(e);
      }
    }

    async function loadCustomURL() {
      try {
        tunnel.custom.value = (await api.GetConnectCustomURL()) || '';
      } catch (e) {
        say(tunnel.message, errorText(e), true);
      }
    }

    tunnel.save.addEventListener('click', async () => {
      tunnel.save.disabled = true;
      say(tunnel.message, 'Saving…', false);
      try {
        await api.SetConnectCustomURL(tunnel.custom.value.trim());
        say(tunnel.message, 'Saved', false);
        loadTunnel();
      } catch (e) {
        say(tunnel.message, errorText(e), true);
      } finally {
        tunnel.save.disabled = false;
      }
    });

    // Data directory.
    const data = { dir: $('data-dir'), choose: $('choose-dir'), apply: $('apply-dir'), message: $('dir-message') };
    let currentDir = '';
    let chosenDir = '';

    async function loadDataDir() {
      try {
        currentDir = (await api.GetDataDir()) || '';
        data.dir.value = currentDir;
      } catch (e) {
        say(data.message, errorText(e), true);
      }
    }

    data.choose.addEventListener('click', async () => {
      let picked;
      try {
        picked = await api.PickDataDir();
      } catch (e) {
        say(data.message, errorText(e), true);
        return;
      }
      if (!picked) return;  // the dialog was cancelled
      if (picked === currentDir) {
        chosenDir = '';
        data.apply.disabled = true;
        say(data.message, 'Same as current location', false);
      } else {
        chosenDir = picked;
        data.apply.disabled = false;
        say(data.message, 'New location: ' + picked + ' — not applied yet', false);
      }
    });

    data.apply.addEventListener('click', async () => {
      if (!chosenDir) return;
      const sure = window.confirm(
        'Use this data directory?\n\n' + chosenDir + '\n\n' +
        'Wanderkin restarts at once and runs from this folder. Data in the old folder is neither moved nor deleted. ' +
        'If another Wanderkin is using the folder, you will see a message when it restarts.');
      if (!sure) return;
      data.apply.disabled = true;
      try {
        await api.SetDataDirAndRestart(chosenDir);
      } catch (e) {
        say(data.message, errorText(e), true);
        data.apply.disabled = false;
      }
    });

    // Start on boot.
    const boot = { box: $('autostart'), message: $('autostart-message') };

    async function loadAutoStart() {
      try {
        boot.box.checked = !!(await api.GetAutoStart());
      } catch (e) {
        say(boot.message, errorText(e), true);
      }
    }

    boot.box.addEventListener('change', async () => {
      const on = boot.box.checked;
      try {
        await api.SetAutoStart(on);
        say(boot.message, on ? 'Enabled' : 'Disabled', false);
      } catch (e) {
        boot.box.checked = !on;
        say(boot.message, errorText(e), true);
      }
    });

    const timers = [setInterval(loadTunnel, TUNNEL_EVERY_MS), setInterval(loadVersion, UPDATE_STATUS_EVERY_MS)];
    const ready = Promise.all([loadAccount(), loadVersion(), loadTunnel(), loadCustomURL(), loadDataDir(), loadAutoStart()]);
    return {
      ready,
      stop() {
        stopPolling();
        timers.forEach(clearInterval);
        if (selfUpdateTimer !== null) clearInterval(selfUpdateTimer);
      },
    };
  }

  window.WanderkinSettings = { start, errorText, tunnelLabel };
  function boot() {
    if (window.App) start(window.App);
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot);
  else boot();
})();

// The world the WebDriver tests run the real program in: private home and XDG folders, an
// unlocked keyring on the session bus that dbus-run-session gave us, the fake backend (HTTP +
// ActionCable, a process of its own), and for each start of the program a WebKitWebDriver of
// its own, which starts it. Run under xvfb-run and dbus-run-session (CTest does both).
//
// Why a driver per start: WebKitWebDriver serves one new-session request at a time, and one
// whose client gave up keeps it busy until the program it started connects or ends. A fresh
// driver, started only once the previous program has ended and let go of its bus name, makes
// every start begin from the same state, and a start that fails takes nothing else with it.
import { spawn, execFileSync } from 'node:child_process';
import { createServer } from 'node:net';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, readdirSync, existsSync, openSync, chmodSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';
import { remote } from 'webdriverio';

export const AUTOMATION_SWITCH = '--test-automation';
export const GOOD_CODE = 'E2EGOOD1';
// The program's single-instance name on the session bus.
const APP_BUS_NAME = 'com.halvex.norvane';

function need(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set (CTest sets it)`);
  return v;
}

export async function waitFor(what, pred, timeoutMs = 30_000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await pred();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(100);
  }
}

/** Whether `name` has an owner on the session bus. */
function busNameOwned(name) {
  try {
    return execFileSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/', 'org.freedesktop.DBus.NameHasOwner', `string:${name}`], { encoding: 'utf8' }).includes('boolean true');
  } catch {
    return false;
  }
}

/** Whether the process has ended (a zombie has: it holds nothing any more). */
function ended(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ').pop().startsWith('Z');
  } catch {
    return true;
  }
}

/** The processes below `pid` (children, their children, ...), by their ids. */
function descendants(pid) {
  const out = [];
  const walk = (parent) => {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${parent}/task`);
    } catch {
      return;
    }
    for (const t of tasks) {
      let kids = '';
      try {
        kids = readFileSync(`/proc/${parent}/task/${t}/children`, 'utf8');
      } catch {
        continue;
      }
      for (const k of kids.split(' ').filter(Boolean).map(Number)) {
        out.push(k);
        walk(k);
      }
    }
  };
  walk(pid);
  return out;
}

/** Waits for `promise` at most `ms`; after that it is left to itself. */
function bounded(promise, ms) {
  let timer;
  return Promise.race([promise, new Promise((resolve) => (timer = setTimeout(resolve, ms)))]).finally(() => clearTimeout(timer));
}

/** The last `n` lines of a text file ('' when it cannot be read). */
function lastLines(file, n = 15) {
  try {
    return readFileSync(file, 'utf8').trimEnd().split('\n').slice(-n).join('\n');
  } catch {
    return '';
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

export class World {
  constructor() {
    this.program = need('NORVANE_PROGRAM');
    this.out = need('NORVANE_E2E_OUT');
    mkdirSync(this.out, { recursive: true });
    this.children = [];
    this.starts = 0;
    this.run = null; // the current start: { driver, port, log, browser }
  }

  async start() {
    const t = mkdtempSync(path.join(tmpdir(), 'norvane-wd-'));
    this.tmp = t;
    this.home = path.join(t, 'home');
    this.config = path.join(this.home, '.config');
    this.data = path.join(this.home, '.local/share');
    this.downloads = path.join(this.home, 'Dl');
    const run = path.join(t, 'run');
    for (const d of [path.join(this.config, 'norvane'), path.join(this.data, 'applications'), path.join(this.home, '.cache')])
      mkdirSync(d, { recursive: true });
    mkdirSync(run, { mode: 0o700 });
    chmodSync(run, 0o700);
    Object.assign(process.env, {
      HOME: this.home,
      XDG_CONFIG_HOME: this.config,
      XDG_DATA_HOME: this.data,
      XDG_CACHE_HOME: path.join(this.home, '.cache'),
      XDG_RUNTIME_DIR: run,
      NORVANE_WEB_CONSOLE: '1',
      SDL_AUDIODRIVER: 'disk',
      SDL_DISKAUDIOFILE: path.join(this.out, 'audio.raw'),
    });
    // The user's download folder, named by the XDG user folders file as a desktop names it.
    writeFileSync(path.join(this.config, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Dl"\n');
    try {
      execFileSync('unshare', ['--user', '--map-root-user', 'true'], { stdio: 'ignore' });
    } catch {
      process.env.WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS = '1';
    }
    // Teams links go to a recorder: the private default handler of msteams links.
    this.linksFile = path.join(this.out, 'links.txt');
    rmSync(this.linksFile, { force: true });
    const recorder = path.join(t, 'record-link.sh');
    writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${this.linksFile}'\n`, { mode: 0o700 });
    writeFileSync(
      path.join(this.data, 'applications/e2e-teams-recorder.desktop'),
      `[Desktop Entry]\nType=Application\nName=Teams link recorder\nExec=${recorder} %u\nMimeType=x-scheme-handler/msteams;\nNoDisplay=true\n`,
    );
    writeFileSync(path.join(this.config, 'mimeapps.list'), '[Default Applications]\nx-scheme-handler/msteams=e2e-teams-recorder.desktop\n');

    // A keyring of our own, unlocked, so the sign-in survives a restart.
    this.spawnLogged('keyring', 'sh', ['-c', 'printf e2e | exec gnome-keyring-daemon --foreground --unlock --components=secrets']);
    await waitFor('the keyring', () => busNameOwned('org.freedesktop.secrets'));

    const backend = this.spawnLogged('backend', need('NORVANE_FAKE_BACKEND'), [], ['pipe', 'pipe', 'inherit']);
    const first = await new Promise((resolve, reject) => {
      createInterface({ input: backend.stdout }).once('line', resolve);
      backend.once('exit', () => reject(new Error('the fake backend ended')));
    });
    this.backend = JSON.parse(first);
    writeFileSync(this.settingsFile, JSON.stringify({ backend_url: this.backend.api }, null, 2));
  }

  spawnLogged(name, cmd, args, stdio) {
    const log = openSync(path.join(this.out, `${name}.log`), 'w');
    const child = spawn(cmd, args, { stdio: stdio ?? ['ignore', log, log] });
    this.children.push(child);
    return child;
  }

  async stop() {
    await this.endProgram();
    for (const c of this.children.reverse()) {
      if (c.exitCode === null && c.signalCode === null) {
        c.kill('SIGTERM');
        await new Promise((r) => c.once('exit', r));
      }
    }
    if (this.tmp) rmSync(this.tmp, { recursive: true, force: true });
  }

  get settingsFile() {
    return path.join(this.config, 'norvane/settings.json');
  }
  settings() {
    return JSON.parse(readFileSync(this.settingsFile, 'utf8'));
  }
  get debugLog() {
    return path.join(this.data, 'norvane/debug.log');
  }
  /** The current start's program output (it writes into the log of the driver that started it). */
  programLog() {
    return this.run ? readFileSync(this.run.log, 'utf8') : '';
  }
  links() {
    return existsSync(this.linksFile) ? readFileSync(this.linksFile, 'utf8') : '';
  }

  // --- the fake backend's control -------------------------------------------------------
  async control(method, what, body) {
    const r = await fetch(this.backend.control + what, { method, body: body === undefined ? undefined : JSON.stringify(body) });
    return r.json();
  }
  requests() {
    return this.control('GET', '/requests');
  }
  async requestsTo(target) {
    return (await this.requests()).filter((r) => r.target === target);
  }
  frames() {
    return this.control('GET', '/frames');
  }
  async actions(action) {
    const out = [];
    for (const f of await this.frames()) {
      const frame = JSON.parse(f);
      if (frame.command !== 'message') continue;
      const data = JSON.parse(frame.data);
      if (data.action === action) out.push(data);
    }
    return out;
  }
  push(message) {
    return this.control('POST', '/push', message);
  }
  deviceStatus(status, body) {
    return this.control('POST', '/device-status', { status, body: JSON.stringify(body) });
  }

  // --- the program under WebDriver ---------------------------------------------------------
  /** The processes the current start's driver started (the program and its web processes). */
  programPids() {
    return this.run ? descendants(this.run.driver.pid) : [];
  }

  /**
   * Starts the program through a driver of its own, opens a session on it and waits for
   * `ready(browser)`; `args` are its command line. What ran before has ended first. A start
   * that fails ends its driver and program again and throws with the cause and the program's
   * last output.
   */
  async startProgram(args = [AUTOMATION_SWITCH], { timeoutMs = 120_000, ready = async () => {} } = {}) {
    const run = await this.launchDriver();
    try {
      run.browser = await this.openSession(args, timeoutMs);
      await ready(run.browser);
      return run.browser;
    } catch (error) {
      await this.endProgram().catch(() => {});
      throw new Error(`the program did not start under WebDriver: ${error?.message ?? error}\n--- its last output (${run.log}):\n${lastLines(run.log)}`, { cause: error });
    }
  }

  /** Ends what ran before and starts a fresh driver, which has not started the program yet. */
  async launchDriver() {
    await this.endProgram();
    const n = ++this.starts;
    const port = await freePort();
    const log = path.join(this.out, `driver-${n}.log`);
    const driver = this.spawnLogged(`driver-${n}`, need('NORVANE_WEBDRIVER'), [`--port=${port}`, '--host=127.0.0.1']);
    this.run = { driver, port, log, browser: null };
    await waitFor('WebKitWebDriver to answer', async () => {
      if (driver.exitCode !== null || driver.signalCode !== null) throw new Error(`WebKitWebDriver ended (${driver.signalCode ?? driver.exitCode}): ${lastLines(log)}`);
      try {
        return (await fetch(`http://127.0.0.1:${port}/status`)).ok;
      } catch {
        return false;
      }
    }, 60_000);
    return this.run;
  }

  /** Asks the current driver for a session, which starts the program with `args`. */
  openSession(args = [AUTOMATION_SWITCH], timeoutMs = 120_000) {
    return remote({
      hostname: '127.0.0.1',
      port: this.run.port,
      path: '/',
      logLevel: 'warn',
      waitforTimeout: 30_000,
      connectionRetryCount: 0,
      connectionRetryTimeout: timeoutMs,
      capabilities: {
        'wdio:enforceWebDriverClassic': true,
        'webkitgtk:browserOptions': { binary: this.program, args },
      },
    });
  }

  /** Ends the current start: its session, its program with its web processes, and its driver. */
  async endProgram() {
    const run = this.run;
    if (!run) return;
    this.run = null;
    // The session ends in order where the driver still answers; everything is then ended by
    // process id whatever it did.
    if (run.browser) await bounded(run.browser.deleteSession().catch(() => {}), 30_000);
    const pids = descendants(run.driver.pid);
    for (const pid of pids) {
      try {
        process.kill(pid, 'SIGTERM');
      } catch {}
    }
    const allEnded = () => pids.every(ended);
    await waitFor('the program and its web processes to end', allEnded, 60_000).catch(async () => {
      for (const pid of pids) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {}
      }
      await waitFor('the program and its web processes to end after SIGKILL', allEnded, 30_000);
    });
    if (run.driver.exitCode === null && run.driver.signalCode === null) {
      const exited = new Promise((resolve) => run.driver.once('exit', resolve));
      run.driver.kill('SIGTERM');
      await exited;
    }
    this.children = this.children.filter((c) => c !== run.driver);
    // The next copy may start only once the bus has let go of this one's name; else it takes
    // itself for a second launch of a copy that is gone.
    await waitFor(`the bus to release ${APP_BUS_NAME}`, () => !busNameOwned(APP_BUS_NAME), 60_000);
  }
}

/** The program's pop-up menus now mapped on the display (X window ids). */
export function popupMenus() {
  let ids = [];
  try {
    ids = execFileSync('xdotool', ['search', '--onlyvisible', '--class', 'norvane'], { encoding: 'utf8' }).split('\n').filter(Boolean);
  } catch {
    return []; // xdotool exits 1 when nothing matches
  }
  return ids.filter((id) => {
    try {
      return /Popup Menu/.test(execFileSync('xwininfo', ['-id', id, '-wm'], { encoding: 'utf8' }));
    } catch {
      return false;
    }
  });
}

/** A real right click (X events, as a user's mouse makes them) at a point of the main window. */
export function rightClickAt(x, y) {
  const wid = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Norvane$'], { encoding: 'utf8' }).trim().split('\n')[0];
  execFileSync('xdotool', ['mousemove', '--window', wid, String(x), String(y), 'click', '3']);
}

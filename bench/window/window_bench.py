#!/usr/bin/env python3
"""One measurement of the window benchmark; prints one JSON line.

  window_bench.py core HOST ORIGIN WORK
      the headless core host's own start_copy of the 6,000 files (from the call to its
      answer), with the number of events it emitted and of files that failed;
  window_bench.py window LABEL SHELL ORIGIN WORK
      the test shell on a private X desktop (Xvfb, a session bus, openbox), driven through
      WebKitWebDriver: OneDrive signed in against the loopback stand-in, /Copy opened, a new
      empty destination chosen in the shell's folder dialog (typed with xdotool), every row
      selected, then the time from the click on Copy to "All transfers complete" laid out.

The stand-in (nginx, see run.sh) serves the token, /me, the folder pages and the bytes.
"""
import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

FILES = 6000
OPTIONS = {"connections": 8, "chunk_size": 16 * 1024 * 1024, "verify": True,
           "archive_tpl": "_Archive/{name}_{date}"}


def wait_for(ready, limit, what):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = ready()
        if value:
            return value
        time.sleep(0.05)
    raise RuntimeError("timed out waiting for " + what)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def host_flags(origin, app_data):
    return ["--app-data", app_data, "--base", "GRAPH_BASE=" + origin,
            "--base", "MICROSOFT_TOKEN_URL=" + origin + "/token",
            "--refresh-token", "onedrive=bench"]


def core_run(host, origin, work):
    run = tempfile.mkdtemp(prefix="core-", dir=work)
    dest = os.path.join(run, "dest")
    os.mkdir(dest)
    with open(os.path.join(work, "listing.json")) as f:
        entries = json.load(f)
    items = [{"remote_path": e["path"], "id": None, "size": e["size"], "content_hash": e["hash"],
              "dest_path": os.path.join(dest, e["name"]), "archive": True} for e in entries]
    child = subprocess.Popen([host] + host_flags(origin, os.path.join(run, "app")),
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)

    def call(n, cmd, args):
        child.stdin.write(json.dumps({"id": n, "cmd": cmd, "args": args}) + "\n")
        child.stdin.flush()
        events = 0
        for line in child.stdout:
            if line.startswith('{"event"'):
                events += 1
                continue
            answer = json.loads(line)
            if answer.get("id") == n:
                return answer, events
        raise RuntimeError("the host ended early")

    try:
        signed_in, _ = call(1, "provider_account", {"provider": "onedrive"})
        if not isinstance(signed_in.get("ok"), dict):
            raise RuntimeError("provider_account: %s" % signed_in)
        start = time.perf_counter()
        answer, events = call(2, "start_copy",
                              {"items": items, "options": OPTIONS, "provider": "onedrive"})
        elapsed = time.perf_counter() - start
        copied = len(os.listdir(dest))
    finally:
        child.stdin.close()
        child.wait(30)
        shutil.rmtree(run, ignore_errors=True)
    return {"run": "core", "copy_core_s": round(elapsed, 3), "events": events,
            "failed": answer.get("ok", answer.get("err")), "copied": copied}


class Desktop:
    """Xvfb, a session bus and openbox, as the desktop window tests start them."""

    def __init__(self, home):
        self.children = []
        self.home = home
        try:
            self._start(home)
        except Exception as e:
            self.close()
            with open(os.path.join(home, "session.log"), "rb") as f:
                raise RuntimeError("%s; the session's log ends:\n%s"
                                   % (e, f.read()[-1500:].decode(errors="replace"))) from e

    def _start(self, home):
        for folder in (".config", ".local/share", ".cache", "runtime"):
            os.makedirs(os.path.join(home, folder), exist_ok=True)
        os.chmod(os.path.join(home, "runtime"), 0o700)
        self.log = open(os.path.join(home, "session.log"), "ab")
        base = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "LANG": "C.UTF-8"}
        display = self._start_with_fd(lambda fd: ["Xvfb", "-displayfd", str(fd), "-screen", "0",
                                                  "1400x900x24", "-nolisten", "tcp"], base)
        bus = self._start_with_fd(lambda fd: ["dbus-daemon", "--session", "--nofork",
                                              "--nopidfile", "--print-address=%d" % fd], base)
        self.env = dict(base, DISPLAY=":" + display, DBUS_SESSION_BUS_ADDRESS=bus,
                        XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        XDG_DATA_HOME=os.path.join(home, ".local/share"),
                        XDG_CACHE_HOME=os.path.join(home, ".cache"),
                        XDG_RUNTIME_DIR=os.path.join(home, "runtime"),
                        GDK_BACKEND="x11", NO_AT_BRIDGE="1", WEBKIT_DISABLE_COMPOSITING_MODE="1")
        self.spawn(["openbox"])
        wait_for(lambda: b"window id" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
            capture_output=True).stdout, 30, "openbox")

    # Starts a program that writes one line (its display, its address) to the descriptor
    # it is given, and returns that line.
    def _start_with_fd(self, argv_for, env):
        r, w = os.pipe()
        argv = argv_for(w)
        child = subprocess.Popen(argv, env=env, stdout=self.log, stderr=self.log, pass_fds=(w,),
                                 start_new_session=True)
        os.close(w)
        self.children.append(child)
        with os.fdopen(r) as f:
            line = f.readline().strip()
        if not line:
            raise RuntimeError(argv[0] + " did not start")
        return line

    def spawn(self, argv, log=None):
        child = subprocess.Popen(argv, env=self.env, stdout=log or self.log, stderr=log or self.log,
                                 start_new_session=True)
        self.children.append(child)
        return child

    def xdotool(self, *args):
        out = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True)
        return out.stdout if out.returncode == 0 else None

    def close(self):
        for child in reversed(self.children):
            try:
                os.killpg(child.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            child.wait()


def descendants(pid):
    """The processes below `pid` (the shell and its page's process under the driver)."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                children.setdefault(int(fields[1]), []).append(int(entry))
            except OSError:
                pass
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def cpu_seconds(pids):
    """CPU time (user and system) used so far by each of `pids`, by its command name."""
    ticks = os.sysconf("SC_CLK_TCK")
    out = {}
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                text = f.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text.rsplit(")", 1)[1].split()
        out[name] = out.get(name, 0) + (int(fields[11]) + int(fields[12])) / ticks
    return out


class WebDriver:
    def __init__(self, desktop, home):
        self.port = free_port()
        self.process = desktop.spawn(["WebKitWebDriver", "--port=%d" % self.port],
                                     open(os.path.join(home, "webdriver.log"), "ab"))
        wait_for(lambda: self._alive(), 10, "WebKitWebDriver")
        self.session = None

    def _alive(self):
        try:
            return self.request("GET", "/status", None, 1) is not None
        except OSError:
            return False

    def request(self, method, path, body, timeout):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), data=data,
                                     method=method, headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as res:
                return json.load(res)["value"]
        except urllib.error.HTTPError as e:
            raise RuntimeError("webdriver %s: %s" % (path, e.read().decode()[:2000]))

    def start(self, binary, args):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": binary, "args": ["--automation", *args]}}}}
        self.session = self.request("POST", "/session", caps, 60)["sessionId"]
        self.request("POST", "/session/%s/timeouts" % self.session, {"script": 1_200_000}, 10)

    def run(self, script, *args, timeout=60):
        return self.request("POST", "/session/%s/execute/async" % self.session,
                            {"script": script, "args": list(args)}, timeout)

    def close(self):
        if self.session:
            try:
                self.request("DELETE", "/session/" + self.session, None, 10)
            except (OSError, RuntimeError):
                pass


# Resolves (through the driver's callback, the last argument) once `ready` holds in a frame,
# with the time of that frame after a forced layout; false after `limit` ms.
WHEN = """
const done = arguments[arguments.length - 1];
const ready = new Function('return (' + arguments[0] + ');');
const limit = arguments[1];
const start = performance.now();
(function check() {
  let ok = false;
  try { ok = ready(); } catch (e) {}
  if (ok) { void document.body.offsetHeight; done(performance.now()); }
  else if (performance.now() - start > limit) done(false);
  else requestAnimationFrame(check);
})();
"""

CLICK = """
const done = arguments[arguments.length - 1];
const el = new Function('return (' + arguments[0] + ');')();
if (el) el.click();
done(!!el);
"""

COPY = """
const done = arguments[arguments.length - 1];
const t0 = performance.now();
document.querySelector('.cf-copy-btn').click();
(function check() {
  const s = document.querySelector('.cf-dock-status');
  if (s && s.textContent.trim() === 'All transfers complete') {
    void document.body.offsetHeight;
    done((performance.now() - t0) / 1000);
  } else requestAnimationFrame(check);
})();
"""


def q(selector):
    return "document.querySelector(%s)" % json.dumps(selector)


def choose_folder(desktop, folder):
    """Answers the shell's folder dialog with `folder`: out of its Recent view (Alt+Home),
    the location entry (Ctrl+L), the path, Enter. Keys sent while the dialog is still being
    built are lost, so this tries again, waiting a little longer each time."""
    find = lambda: desktop.xdotool("search", "--onlyvisible", "--name", "^Select folder$")
    for attempt in range(1, 6):
        dialog = wait_for(find, 20, "the folder dialog").split()[0]
        time.sleep(0.5 * attempt)  # the dialog settles; not a measured step
        desktop.xdotool("windowactivate", "--sync", dialog)
        desktop.xdotool("key", "--clearmodifiers", "alt+Home")
        time.sleep(0.3)
        desktop.xdotool("key", "--clearmodifiers", "ctrl+l")
        time.sleep(0.3)
        desktop.xdotool("key", "--clearmodifiers", "ctrl+a")
        desktop.xdotool("type", "--delay", "10", folder + "/")
        time.sleep(0.3)
        desktop.xdotool("key", "--clearmodifiers", "Return")
        try:
            wait_for(lambda: not find(), 3, "the dialog to close")
            return
        except RuntimeError:
            continue
    raise RuntimeError("the folder dialog did not take " + folder)


def window_run(label, shell, origin, work):
    home = tempfile.mkdtemp(prefix="window-", dir=work)
    dest = os.path.join(home, "dest")
    os.mkdir(dest)
    desktop = driver = None
    try:
        try:
            desktop = Desktop(home)
        except RuntimeError as e:  # a desktop that did not come up is tried once more
            print("window_bench: %s" % e, file=sys.stderr)
            desktop = Desktop(home)
        driver = WebDriver(desktop, home)
        driver.start(shell, host_flags(origin, os.path.join(home, "app"))[2:])

        def until(condition, what, limit=60000):
            if driver.run(WHEN, condition, limit, timeout=limit / 1000 + 30) is False:
                raise RuntimeError("the page never showed " + what)

        def click(element, what):
            if not driver.run(CLICK, element):
                raise RuntimeError("nothing to click: " + what)

        remote = 'section[aria-label="Remote"]'
        until("window.__QUARLANE__ && document.readyState === 'complete'", "its bridge")
        until(q('.cf-rail-prov[data-provider="onedrive"]:not(.cf-rail-prov-off)') + " !== null",
              "OneDrive signed in")
        click(q('.cf-rail-prov[data-provider="onedrive"]'), "OneDrive")
        until(q('%s .cf-row[data-row="Copy"]' % remote) + " !== null", "the root folder")
        click(q('%s .cf-row[data-row="Copy"]' % remote), "Copy")
        until(q("%s .cf-pane-meta .cf-chip" % remote) + "?.textContent === '%d items'" % FILES,
              "the /Copy listing")

        # The destination, through the shell's own folder dialog.
        click("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === "
              "'Choose destination…')", "Choose destination…")
        choose_folder(desktop, dest)
        until(q('section[aria-label="Local"] .cf-empty') + " !== null", "the empty destination")

        click(q("%s .cf-thead .cf-checkbox" % remote), "select all")
        until(q(".cf-gutter-num") + "?.textContent === '%d'" % FILES, "the selection")
        processes = descendants(driver.process.pid)
        cpu_before = cpu_seconds(processes)
        seconds = driver.run(COPY, timeout=1500)
        cpu_after = cpu_seconds(processes)
        copied = len([n for n in os.listdir(dest) if not n.endswith(".quarlane-part")])
        # CPU time of the page's process, and of the shell's (which holds the core too).
        cpu = {name: cpu_after[name] - cpu_before.get(name, 0) for name in cpu_after}
        used = lambda prefix: round(sum(v for k, v in cpu.items() if k.startswith(prefix)), 3)
        return {"run": "window", "shell": label, "copy_window_s": round(seconds, 3),
                "page_cpu_s": used("WebKitWebProc"), "shell_cpu_s": used("quarlane"),
                "copied": copied}
    except Exception:
        if desktop:  # what the screen showed, for the report
            subprocess.run(["import", "-window", "root", os.path.join(work, "failure.png")],
                           env=desktop.env, capture_output=True)
        raise
    finally:
        if driver:
            driver.close()
        if desktop:
            desktop.close()
        shutil.rmtree(home, ignore_errors=True)


def main():
    # A stopped run still takes its desktop down (the finally blocks).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    kind = sys.argv[1]
    if kind == "core":
        result = core_run(*sys.argv[2:5])
    else:
        result = window_run(*sys.argv[2:6])
    print(json.dumps(result), flush=True)


if __name__ == "__main__":
    main()

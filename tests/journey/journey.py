#!/usr/bin/python3
"""A player's whole journey through the real launcher, driven the way a player drives it.

The launcher, the demo world and the stand-in programs run for real on a private Xvfb screen. The
page and the native windows are found through the accessibility tree (AT-SPI): every click is a real
pointer event at the element's place on the screen and every key goes through the X server, so
nothing here calls into the launcher. Each step has a time bound, waits for what it expects and
checks what the player's action did; it leaves a screenshot in test-artifacts/journey/, and a
failing step names itself and its screenshot.

The launcher replaces its own program file when it updates itself, so the journey runs a private
copy of the program (with its web view module and page) and never the build's own.

    dbus-run-session -- python3 journey.py <source dir> <build dir> <time budget in seconds>
"""
import hashlib
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from gi.repository import Gio, GLib


def private_accessibility_bus():
    """Gives this session's accessibility bus a folder of its own. Without one it is a socket in
    the user's cache folder, the same for every session of the user: another journey running on
    the machine would take it over, and the launcher would vanish from this one's view."""
    runtime = tempfile.mkdtemp(prefix="quorvel-journey-runtime-")
    os.environ["XDG_RUNTIME_DIR"] = runtime
    # The bus is started by the session bus on the first request, with the session bus's
    # environment.
    Gio.bus_get_sync(Gio.BusType.SESSION, None).call_sync(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "UpdateActivationEnvironment",
        GLib.Variant("(a{ss})", ({"XDG_RUNTIME_DIR": runtime},)), None, Gio.DBusCallFlags.NONE, -1, None)
    return runtime


RUNTIME = private_accessibility_bus()
import pyatspi  # noqa: E402  (after the bus has its folder)

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from launcher_world import home_env, start_xvfb, stop_all  # noqa: E402

SOURCE = Path(sys.argv[1]).resolve()
BUILD = Path(sys.argv[2]).resolve()
BUDGET = float(sys.argv[3])
ARTIFACTS = SOURCE / "test-artifacts" / "journey"
LAUNCHER = BUILD / "src" / "quorvel-launcher"
LAUNCHER_NEXT = BUILD / "src" / "quorvel-launcher-next"
DEVSERVER = BUILD / "tools" / "devserver" / "quorvel-devserver"
MAIN_WINDOW = "^QUORVEL Launcher$"


class StepFailed(Exception):
    pass


def digest(path):
    return hashlib.sha256(Path(path).read_bytes()).hexdigest()


def descendants(pid):
    """Process ids below pid, from /proc."""
    parents = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
            parents[int(entry.name)] = int(fields[1])
        except (OSError, IndexError, ValueError):
            continue
    found, frontier = set(), {pid}
    while frontier:
        frontier = {p for p, parent in parents.items() if parent in frontier and p not in found}
        found |= frontier
    return found


def port_free(port):
    with socket.socket() as probe:
        # A listener refuses the bind; the ends of earlier connections (TIME_WAIT) do not.
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def alive(pid):
    try:
        state = Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()[0]
        return state != "Z"
    except (OSError, IndexError):
        return False


class Journey:
    def __init__(self):
        self.children = []
        self.step_no = 0
        self.deadline = None
        self.home = Path(tempfile.mkdtemp(prefix="quorvel-journey-"))
        self.process = None  # the launcher started by the journey (a Popen)
        self.pid = None  # the launcher being driven: the started one, or the one an update started
        self.program = self.home / "program" / "quorvel-launcher"
        self.opened = self.home / "opened.txt"  # what the browser stand-in was asked to open
        self.fetched = self.home / "fetched.txt"  # and, for web pages, the HTTP status it got
        shutil.rmtree(ARTIFACTS, ignore_errors=True)
        ARTIFACTS.mkdir(parents=True)

    # --- the world -------------------------------------------------------------------------------

    def start_display(self):
        display = start_xvfb(self.children)
        if not display:
            raise StepFailed("Xvfb did not start")
        os.environ["DISPLAY"] = display

    def start_world(self):
        state = self.home / "world"
        state.mkdir()
        log = open(state / "devserver.log", "w")
        server = subprocess.Popen([str(DEVSERVER), str(SOURCE / "tools/devserver/www"), str(state)],
                                  stdout=subprocess.PIPE, stderr=log, text=True)
        self.children.append(server)
        # It prints its endpoints file once it accepts connections (after building its archives).
        ready, _, _ = select.select([server.stdout], [], [], max(1, self.left()))
        line = server.stdout.readline().strip() if ready else ""
        if not line:
            raise StepFailed("the demo world's server did not start: see " + str(state / "devserver.log"))
        self.endpoints_file = Path(line)
        self.endpoints = dict(re.findall(r"^(\w+)=(.*)$", self.endpoints_file.read_text(), re.MULTILINE))
        self.world_state = state
        self.ca_file = state / "ca.pem"

    def copy_program(self):
        """The program, its web view module and its page in a folder of the journey's own."""
        folder = self.program.parent
        folder.mkdir()
        shutil.copy2(LAUNCHER, self.program)
        shutil.copy2(LAUNCHER.parent / "quorvel-webview.so", folder / "quorvel-webview.so")
        shutil.copytree(SOURCE / "ui", folder / "ui")

    def launcher_env(self):
        env = home_env(self.home)
        env.update({
            "GTK_A11Y": "atspi",
            "BROWSER": str(self.write_browser()),
        })
        return env

    def write_browser(self):
        """The player's web browser and file manager: it writes down what it was asked to open, and
        follows web addresses (the sign-in page redirects back to the launcher). It is made the
        desktop's handler for web links, folders and videos, as the default programs are."""
        browser = self.home / "browser.sh"
        browser.write_text(
            "#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n"
            "case \"$1\" in http://*|https://*)\n"
            "  code=$(curl -sSL --max-time 30 --cacert '%s' -o /dev/null -w '%%{http_code}' \"$1\")\n"
            "  printf '%%s %%s\\n' \"$code\" \"$1\" >> '%s';;\nesac\n" % (self.opened, self.ca_file, self.fetched))
        browser.chmod(0o755)
        apps = self.home / ".local/share/applications"
        apps.mkdir(parents=True, exist_ok=True)
        kinds = ["x-scheme-handler/http", "x-scheme-handler/https", "text/html", "inode/directory", "video/mp4"]
        (apps / "journey-browser.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Journey Browser\nExec=%s %%u\nMimeType=%s;\n"
            % (browser, ";".join(kinds)))
        config = self.home / ".config"
        config.mkdir(parents=True, exist_ok=True)
        (config / "mimeapps.list").write_text(
            "[Default Applications]\n" + "".join("%s=journey-browser.desktop\n" % k for k in kinds))
        return browser

    def start_launcher(self):
        out = open(self.home / "launcher.out", "a")
        self.process = subprocess.Popen([str(self.program), "--endpoints=" + str(self.endpoints_file)],
                                        env=self.launcher_env(), stdout=out, stderr=subprocess.STDOUT,
                                        start_new_session=True)
        self.pid = self.process.pid

    def stop_everything(self):
        if self.pid and self.process and self.pid != self.process.pid and alive(self.pid):
            os.kill(self.pid, 9)
        stop_all(self.process, self.children)

    def running(self):
        if self.process is not None and self.pid == self.process.pid:
            return self.process.poll() is None
        return alive(self.pid)

    # --- time --------------------------------------------------------------------------------------

    def left(self):
        return self.deadline - time.monotonic()

    def wait_until(self, what, predicate, timeout=None, poll=0.25, watch=True):
        """The predicate's first true value, within `timeout` and the step's own bound; with `watch`,
        the launcher being driven must keep running meanwhile."""
        limit = self.left() if timeout is None else min(timeout, self.left())
        deadline = time.monotonic() + limit
        while True:
            if watch and not self.running():
                raise StepFailed("the launcher ended while waiting for %s" % what)
            value = predicate()
            if value:
                return value
            if time.monotonic() >= deadline:
                seen = "status line: %r" % self.status() if self.app() else "launcher %s not among %s" % (
                    self.pid, self.apps())
                raise StepFailed("timed out after %.0f s waiting for %s (%s)" % (limit, what, seen))
            time.sleep(poll)

    # --- looking ---------------------------------------------------------------------------------

    def screenshot(self, label):
        path = ARTIFACTS / ("%02d-%s.png" % (self.step_no, re.sub(r"[^a-z0-9]+", "-", label.lower()).strip("-")))
        subprocess.run(["import", "-window", "root", str(path)], stderr=subprocess.DEVNULL, check=False, timeout=30)
        return path

    def app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for _ in range(2):
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                try:
                    if app is not None and app.name == "quorvel-launcher" and app.get_process_id() == self.pid:
                        return app
                except Exception:
                    continue
            # The desktop's list of programs is cached: a program that came since may not be in it.
            desktop.clear_cache()
        return None

    def apps(self):
        """The programs on the accessibility bus, for a failure's message."""
        desktop = pyatspi.Registry.getDesktop(0)
        found = []
        for i in range(desktop.childCount):
            try:
                found.append("%s (%s)" % (desktop.getChildAtIndex(i).name, desktop.getChildAtIndex(i).get_process_id()))
            except Exception as error:
                found.append("? (%s)" % error)
        return found

    @staticmethod
    def showing(acc):
        try:
            states = acc.getState()
            return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)
        except Exception:
            return False

    @staticmethod
    def has_state(acc, state):
        try:
            return acc.getState().contains(state)
        except Exception:
            return False

    def find_all(self, role, name, within=None):
        """Showing accessible objects of a role whose name matches (a regex, whole name, any case)."""
        root = within if within is not None else self.app()
        if root is None:
            return []
        pattern = re.compile(name, re.IGNORECASE)

        def matches(acc):
            try:
                return acc.getRoleName() == role and pattern.fullmatch(acc.name or "") is not None
            except Exception:
                return False

        try:
            found = pyatspi.utils.findAllDescendants(root, matches)
        except Exception:
            found = []
        return [a for a in found if self.showing(a)]

    def find(self, role, name, within=None, timeout=20):
        return self.wait_until("a %s named /%s/" % (role, name), lambda: (self.find_all(role, name, within) or [None])[0],
                               timeout)

    def top_window(self, title):
        """The launcher's showing top-level window or box with this title, or None."""
        app = self.app()
        if app is None:
            return None
        for i in range(app.childCount):
            w = app.getChildAtIndex(i)
            try:
                if w is not None and w.name == title and self.showing(w):
                    return w
            except Exception:
                continue
        return None

    def window(self, title, timeout=30):
        return self.wait_until("the window %r" % title, lambda: self.top_window(title), timeout)

    def gone(self, title, timeout=20):
        """Waits until no window of the launcher has this title."""
        self.wait_until("the window %r to close" % title, lambda: self.top_window(title) is None, timeout)

    @staticmethod
    def text_of(acc):
        try:
            text = acc.queryText()
            return text.getText(0, text.characterCount)
        except Exception:
            return acc.name or ""

    def labels(self, within):
        return [self.text_of(a) for a in pyatspi.utils.findAllDescendants(within, lambda a: a.getRoleName() == "label")]

    def focused(self, within):
        found = pyatspi.utils.findAllDescendants(within, lambda a: self.has_state(a, pyatspi.STATE_FOCUSED))
        return found[-1] if found else None

    def status(self):
        bars = self.find_all("status bar", ".*")
        return bars[0].name if bars else ""

    def wait_status(self, text, timeout=None):
        return self.wait_until("the status line to read %r" % text, lambda: self.status() == text, timeout)

    def x_windows(self, title_regex, pid=None):
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title_regex],
                                capture_output=True, text=True, timeout=20)
        windows = [w for w in result.stdout.split() if w]
        return [w for w in windows if pid is None or self.x_window_pid(w) == pid]

    @staticmethod
    def x_window_pid(window):
        """The process that shows a window, from the _NET_WM_PID its toolkit sets."""
        out = subprocess.run(["xdotool", "getwindowpid", window], capture_output=True, text=True, timeout=20)
        return int(out.stdout) if out.stdout.strip().isdigit() else None

    def log_path(self):
        return self.home / ".local/share/QUORVELLauncher/launcher.log"

    def log(self):
        try:
            return self.log_path().read_text(errors="replace")
        except OSError:
            return ""

    def opened_since(self, mark):
        try:
            return self.opened.read_text().splitlines()[mark:]
        except OSError:
            return []

    def wait_opened(self, what, expected):
        """Waits until the browser stand-in has been asked to open exactly `expected` (a regex), and
        nothing else, since the journey last looked."""
        mark = self.opened_mark
        seen = self.wait_until("the browser to open " + what, lambda: self.opened_since(mark))
        if len(seen) != 1 or not re.fullmatch(expected, seen[0]):
            raise StepFailed("the browser was asked to open %r, not /%s/" % (seen, expected))
        self.opened_mark += 1
        return seen[0]

    def launcher_version(self):
        """The launcher's version as the page's list of installed versions shows it."""
        shown = self.find("section", "Installed versions")
        match = re.search(r"Launcher (v\S+)", self.text_of(shown))
        return match.group(1) if match else self.text_of(shown)

    # --- acting ----------------------------------------------------------------------------------

    def click(self, acc, double=False):
        ext = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        if ext.width <= 0 or ext.height <= 0:
            raise StepFailed("'%s' has no size on the screen" % acc.name)
        x, y = ext.x + ext.width // 2, ext.y + ext.height // 2
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True, timeout=20)
        subprocess.run(["xdotool", "click"] + (["--repeat", "2", "--delay", "80"] if double else []) + ["1"],
                       check=True, timeout=20)

    def press(self, role, name, within=None, window=MAIN_WINDOW):
        """Clicks a control; its window comes to the front first, as a player would bring it there."""
        acc = self.find(role, name, within)
        if window:
            for w in self.x_windows(window, self.pid):
                subprocess.run(["xdotool", "windowraise", w], check=False, timeout=20)
        self.click(acc)

    def key(self, *keys):
        subprocess.run(["xdotool", "key", "--clearmodifiers"] + list(keys), check=True, timeout=20)

    def focus_window(self, title):
        """Gives a window the keyboard, as a click on its title bar would, and waits until the
        toolkit says it is the active one."""
        acc = self.window(title)
        for w in self.x_windows("^%s$" % re.escape(title), self.pid):
            subprocess.run(["xdotool", "windowraise", w], check=False, timeout=20)
            subprocess.run(["xdotool", "windowfocus", "--sync", w], check=False, timeout=20)
        self.wait_until("%r to have the keyboard" % title, lambda: self.has_state(acc, pyatspi.STATE_ACTIVE), 10)
        return acc

    def tab_to(self, window, name, limit=8):
        """Presses Tab until the control named `name` has the keyboard focus."""
        for _ in range(limit):
            current = self.focused(window)
            if current is not None and current.name == name:
                return current
            self.key("Tab")
            self.wait_until("the focus to move from %r" % (current.name if current else None),
                            lambda: self.focused(window) is not None and self.focused(window) != current, 5)
        raise StepFailed("Tab never reached %r" % name)

    def answer(self, title, button, text=None):
        """Answers a box by its button's mnemonic, after checking what it says."""
        box = self.window(title)
        if text is not None and not any(re.search(text, t) for t in self.labels(box)):
            raise StepFailed("the box %r says %r, not /%s/" % (title, self.labels(box), text))
        self.find("push button", button, within=box)
        self.focus_window(title)
        self.key("alt+" + button[0].lower())
        self.gone(title)
        return box

    def paste(self, text, within):
        """Puts text on the clipboard and pastes it into the location bar of the dialog `within`."""
        clip = subprocess.Popen(["xclip", "-selection", "clipboard", "-loops", "1"], stdin=subprocess.PIPE)
        clip.stdin.write(text.encode())
        clip.stdin.close()
        self.key("ctrl+l")
        self.wait_until("the location bar to take the keyboard", lambda: (
            self.focused(within) is not None and self.focused(within).getRoleName() == "text"), 10)
        self.key("ctrl+v")
        try:
            clip.wait(timeout=10)
        except subprocess.TimeoutExpired:
            clip.kill()

    def clipboard(self):
        return subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True,
                              timeout=10).stdout

    # --- steps -----------------------------------------------------------------------------------

    def run(self, steps):
        needed = sum(bound for _, bound, _ in steps)
        if needed > BUDGET:
            raise StepFailed("the steps may take %d s together, more than the journey's budget of %d s"
                             % (needed, BUDGET))
        for name, bound, action in steps:
            self.step(name, bound, action)

    def step(self, name, bound, action):
        self.step_no += 1
        started = time.monotonic()
        self.deadline = started + bound
        try:
            action()
            if time.monotonic() > self.deadline:
                raise StepFailed("took %.0f s, more than its bound of %d s" % (time.monotonic() - started, bound))
        except Exception as error:
            shot = self.screenshot(name + "-failed")
            raise StepFailed("step %d '%s' failed: %s\n  screenshot: %s\n  launcher log: %s" %
                             (self.step_no, name, error, shot, self.log_path())) from error
        self.screenshot(name)
        print("ok %d - %s (%.1f s)" % (self.step_no, name, time.monotonic() - started), flush=True)


def main():
    j = Journey()
    install_root = j.home / "Games" / "QUORVEL"  # the launcher installs into a QUORVEL folder
    (j.home / "Videos").mkdir(parents=True)
    (j.home / ".config").mkdir(exist_ok=True)
    (j.home / ".config/user-dirs.dirs").write_text('XDG_VIDEOS_DIR="$HOME/Videos"\nXDG_DESKTOP_DIR="$HOME/Desktop"\n')
    install_root.parent.mkdir(parents=True)
    tokens = j.home / ".local/share/QUORVELLauncher/gdrive_tokens.json"
    j.opened_mark = 0
    seen = {}  # what one step found out and a later one uses
    started = time.monotonic()

    def update_offered(answer):
        try:
            question = j.window("Update Available", 90)
        except StepFailed as missing:
            # The launcher writes down why an offer brought no question.
            why = [line for line in j.log().splitlines() if "RunLauncherUpdateCheck" in line or "FetchManifest" in line]
            raise StepFailed("%s; the log says:\n    %s" % (missing, "\n    ".join(why))) from missing
        texts = " ".join(j.labels(question))
        offer = re.search(r"QUORVEL Launcher (\S+) is available \(installed: (\S+)\)", texts)
        if not offer:
            raise StepFailed("the update question says %r" % texts)
        if "next" in seen and offer.groups() != (seen["next"], seen["current"]):
            raise StepFailed("this start offers %s over %s, the first offered %s over %s"
                             % (offer.groups() + (seen["next"], seen["current"])))
        seen["next"], seen["current"] = offer.groups()
        j.answer("Update Available", answer)

    def first_start():
        j.start_launcher()
        update_offered("No")
        j.wait_until("the log to say No was the answer",
                     lambda: "RunLauncherUpdateCheck: update to '%s' declined" % seen["next"] in j.log(), 10)
        j.find("push button", "New installation.*")
        if "RunLauncherUpdateCheck: downloading update" in j.log():
            raise StepFailed("the declined update is downloaded all the same")

    def choose_new_install():
        j.press("push button", "New installation.*")
        j.press("push button", ".*1\\.14\\.2.*")
        j.find("file chooser", ".*", timeout=30)

    def pick_folder():
        # The folder picker is the desktop's own dialog: paste the folder into its location bar
        # (typed text races GTK's completion) and accept it once the bar holds it.
        chooser = j.find("file chooser", ".*")
        folder = str(install_root.parent) + "/"
        j.paste(folder, chooser)
        j.wait_until("the location bar to hold " + folder,
                     lambda: any(j.text_of(t) == folder for t in j.find_all("text", ".*", within=chooser)), 10)
        j.press("push button", "(_)?(Select|Open|OK|Choose)", within=chooser, window=None)
        j.wait_until("the folder picker to close", lambda: not j.find_all("file chooser", ".*"), 15)

    def client_installed():
        # The demo client is small: on a quick machine the download and the unpacking pass between
        # two looks at the status line, so what they did is checked in the folder and the log.
        j.wait_status("Ready to Play")
        client = install_root / "client/_classic_era_/WowClassic.exe"
        if not client.is_file() or not (install_root / "client/.launcher_installed").is_file():
            raise StepFailed("Ready to Play, but %s or the installation marker is missing" % client)
        if not re.search(r"Worker: client archive downloaded, writing its last files dest='%s'"
                         % re.escape(str(install_root)), j.log()):
            raise StepFailed("Ready to Play, but the log tells of no client download into " + str(install_root))

    def decline_transfer():
        # A fresh install offers to bring settings over from an older installation: there is none.
        j.answer("Transfer from existing installation?", "No", "Client installed successfully!")
        if j.status() != "Ready to Play":
            raise StepFailed("after the question the status line reads %r" % j.status())

    def play():
        while True:
            j.press("push button", "PLAY")
            outcome = j.wait_until("the game window", lambda: "game" if j.x_windows("World of Warcraft") else
                                   "ports" if j.top_window("Ports Unavailable") else None, 60)
            if outcome == "game":
                break
            # Another program holds the proxy's ports (on a shared machine, another journey's
            # proxy): as the box says, the player waits until it has ended and tries again.
            box = j.top_window("Ports Unavailable")
            ports = [int(p) for p in re.findall(r"^\s+(\d+)", "\n".join(j.labels(box)), re.MULTILINE)]
            if not ports:
                raise StepFailed("the box names no port: %r" % j.labels(box))
            print("  (the proxy's ports %s are taken: waiting for them)" % ports, flush=True)
            j.answer("Ports Unavailable", "OK")
            j.wait_until("the ports %s to be free" % ports, lambda: all(port_free(p) for p in ports), poll=1)
            j.wait_status("Ready to Play", 30)

        def console_lines():
            logs = j.find_all("log", "HermesProxy output")
            return logs and logs[0].childCount >= 3

        j.wait_until("proxy lines in the console", console_lines, 30)

    def record():
        j.press("toggle button", "Record")
        j.wait_until("the recording indicator", lambda: j.find_all("toggle button", "Stop.*"), 20)
        seen["recording_since"] = time.monotonic()

    def save_folder_from_settings():
        # Where replays go is shown in the recorder settings, as a player looks it up.
        j.press("push button", "Recorder settings")
        field = j.find("entry", "Save folder")
        folder = j.wait_until("the save folder in its field", lambda: j.text_of(field))
        j.press("push button", "Done")
        j.wait_until("the recorder settings to close", lambda: not j.find_all("entry", "Save folder"), 15)
        if not Path(folder).is_absolute() or not Path(folder).is_dir():
            raise StepFailed("the recorder settings name %r as the save folder, which is no folder" % folder)
        seen["folder"] = Path(folder)

    def save():
        folder = seen["folder"]
        before = set(folder.glob("*.mp4"))
        too_early = "Recording just started, try again in a few seconds."

        def notice():
            return j.find_all("notification", re.escape(too_early))

        # The recorder refuses a save in its first 15 s and says so in a notification; each
        # refusal is answered by asking again once the notification has gone, until the replay is
        # written.
        while True:
            j.press("push button", "Save")
            outcome = j.wait_until("the save to be refused or done", lambda: (
                "refused" if notice() else "saved" if set(folder.glob("*.mp4")) - before else None), 20)
            if outcome == "saved":
                break
            if time.monotonic() - seen["recording_since"] > 15 + 20:
                raise StepFailed("the save is still refused long after the recording started")
            j.wait_until("the notification to go", lambda: not notice(), 10)
        saved = j.wait_until("the saved replay", lambda: sorted(set(folder.glob("*.mp4")) - before))
        if len(saved) != 1 or not re.fullmatch(r"QUORVEL-Replay_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.mp4", saved[0].name):
            raise StepFailed("the save wrote %s" % saved)
        seen["replay"] = saved[0]

        def decodes():
            probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                    "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", str(saved[0])],
                                   capture_output=True, text=True, timeout=30)
            return probe.returncode == 0 and probe.stdout.strip().isdigit() and int(probe.stdout) > 0

        j.wait_until("the replay to decode", decodes)

    def open_upload_window():
        j.press("push button", "Upload")
        window = j.window("Upload Replays")
        row = j.find("list item", re.escape(seen["replay"].name) + ",.*", within=window)
        if not j.has_state(row, pyatspi.STATE_SELECTED):
            raise StepFailed("the newest replay's row is not selected")
        if j.find_all("link", "Disconnect Google Drive", within=window):
            raise StepFailed("the window offers to disconnect an account that was never connected")

    def upload_by_keyboard():
        window = j.focus_window("Upload Replays")
        j.tab_to(window, "Upload with Google Drive")
        j.key("Return")
        # Not signed in yet: the upload signs in through the browser first.
        j.wait_opened("the sign-in page", re.escape(j.endpoints["OAuthAuthorizationEndpoint"]) + r"\?.*")
        j.window("Upload Complete", 120)
        if not tokens.is_file():
            raise StepFailed("signed in, but no tokens were kept in " + str(tokens))
        stored = [u for u in j.world_state.rglob("drive-uploads/*.mp4") if u.is_file()]
        if not any(u.read_bytes() == seen["replay"].read_bytes() for u in stored):
            raise StepFailed("the stand-in Drive holds no byte-identical copy of the replay")

    def copy_link():
        dialog = j.focus_window("Upload Complete")
        link = j.text_of(j.find("text", ".*", within=dialog))
        if not re.fullmatch(re.escape(j.endpoints["DriveWebBaseUrl"]) + r"/file/d/file-\d+/view\?usp=drivesdk", link):
            raise StepFailed("the dialog shows %r, not a share link" % link)
        seen["link"] = link
        j.tab_to(dialog, "Copy Video Link")
        j.key("space")
        j.wait_until("the share link on the clipboard", lambda: j.clipboard() == link, 10)

    def appeal():
        j.focus_window("Upload Complete")
        j.key("alt+a")
        page = j.wait_opened("the appeal page", re.escape(j.endpoints["WebsiteBaseUrl"] + "/appeal#video=" + seen["link"]))
        fetched = j.wait_until("the browser to load the appeal page", lambda: [
            line for line in (j.fetched.read_text().splitlines() if j.fetched.exists() else []) if line.endswith(page)])
        if fetched != ["200 " + page]:
            raise StepFailed("the demo website answered the appeal page with %r" % fetched)

    def close_result():
        j.focus_window("Upload Complete")
        j.key("Escape")
        j.gone("Upload Complete")
        window = j.window("Upload Replays")
        upload = j.find("push button", "Upload with Google Drive", within=window)
        j.wait_until("the upload window to take input again", lambda: j.has_state(upload, pyatspi.STATE_SENSITIVE), 10)
        j.find("link", "Disconnect Google Drive", within=window)

    def open_videos_folder():
        j.focus_window("Upload Replays")
        j.key("alt+v")
        j.wait_opened("the save folder", re.escape(str(seen["folder"])))

    def open_drive_folder():
        window = j.focus_window("Upload Replays")
        j.find("link", "Open Google Drive folder", within=window)
        j.key("alt+f")
        j.wait_opened("the Drive folder", re.escape(j.endpoints["DriveWebBaseUrl"]) + r"/drive/folders/folder-\d+")

    def open_replay():
        window = j.focus_window("Upload Replays")
        row = j.find("list item", re.escape(seen["replay"].name) + ",.*", within=window)
        j.click(row, double=True)
        j.wait_opened("the replay", re.escape(str(seen["replay"])))

    def disconnect():
        window = j.focus_window("Upload Replays")
        j.key("alt+d")
        j.answer("Disconnect Google Drive", "Yes", "Disconnect your Google Drive account from this launcher.*")
        j.wait_until("the tokens to be forgotten", lambda: not tokens.exists(), 10)
        j.wait_until("the window to show it is signed out", lambda: not j.find_all(
            "link", "(Disconnect Google Drive|Open Google Drive folder)", within=window)
            and j.find_all("label", "Not Connected to Google Drive. Click Upload to connect.", within=window), 10)

    def close_game():
        for w in j.x_windows("World of Warcraft"):
            subprocess.run(["xdotool", "windowclose", w], check=False, timeout=20)
        # The recorder stops with the game and offers to save what it holds: this player has
        # saved already.
        j.answer("Save Replay", "No", "Save the replay before stopping\\?.*")
        j.wait_until("the recording to stop", lambda: j.find_all("toggle button", "Record"), 30)
        j.wait_status("Ready to Play", 60)

    def close_launcher():
        below = descendants(j.pid)
        j.press("push button", "Close")
        if j.process is not None and j.pid == j.process.pid:
            got = j.process.wait(timeout=max(1, j.left()))
            if got != 0:
                raise StepFailed("the launcher ended with code %d" % got)
        else:  # started by the launcher it replaced: not the journey's child
            j.wait_until("the launcher to end", lambda: not alive(j.pid), watch=False)
        j.wait_until("everything it started to end", lambda: not any(alive(p) for p in below), 10, watch=False)

    def second_start():
        # The same demo world, after it has served the client install: the update is offered again.
        seen["build_program"] = digest(LAUNCHER)
        j.start_launcher()
        update_offered("Yes")

    def updated_and_restarted():
        old = j.process

        def new_window():
            # The old launcher hands over; the window that comes is the new program's own.
            if old.poll() not in (None, 0):
                raise StepFailed("the launcher that was updating ended with code %d" % old.returncode)
            for w in j.x_windows(MAIN_WINDOW):
                pid = j.x_window_pid(w)
                if pid and pid != old.pid and alive(pid):
                    return pid
            return None

        # The old launcher ends once the new one is ready, so its end is no failure here.
        new_pid = j.wait_until("a window of a new launcher process", new_window, watch=False)
        j.pid = new_pid
        code = old.wait(timeout=max(1, j.left()))
        if code != 0:
            raise StepFailed("the launcher that updated itself ended with code %d" % code)
        if digest(j.program) != digest(LAUNCHER_NEXT) or digest(LAUNCHER) != seen["build_program"]:
            raise StepFailed("the private program file is not the new release, or the build's own changed")
        j.wait_until("the new launcher's log", lambda: "=== Launcher started (version %s)" % seen["next"]
                     in j.log().split("\n", 1)[0], 20)

    def new_launcher_ready():
        j.wait_status("Ready to Play")
        version = j.launcher_version()
        if version != seen["next"]:
            raise StepFailed("the page says the launcher is %r, not %r" % (version, seen["next"]))

    def world():
        j.start_display()
        j.start_world()
        j.copy_program()

    steps = [
        ("the world: a private screen, the demo world's server, a copy of the program", 60, world),
        ("first start: the launcher update is offered, the player says No", 120, first_start),
        ("install: new installation of 1.14.2", 60, choose_new_install),
        ("install: choose a folder", 60, pick_folder),
        ("install: the client downloads and unpacks: Ready to Play", 240, client_installed),
        ("install: no settings to transfer", 30, decline_transfer),
        ("play: the proxy console fills and the game window appears", 300, play),
        ("record", 30, record),
        ("the save folder, read from the recorder settings", 30, save_folder_from_settings),
        ("save: the MP4 is in the save folder and decodes", 90, save),
        ("upload window: the new replay is listed and selected", 40, open_upload_window),
        ("upload window: Tab to Upload, Enter: sign-in and upload", 150, upload_by_keyboard),
        ("upload result: Tab, Space copies the link", 30, copy_link),
        ("upload result: Alt+A opens the appeal page", 30, appeal),
        ("upload result: Escape closes it", 30, close_result),
        ("upload window: Alt+V opens the save folder", 30, open_videos_folder),
        ("upload window: Alt+F opens the Drive folder", 30, open_drive_folder),
        ("upload window: a double-click opens the replay", 30, open_replay),
        ("upload window: Alt+D, Yes signs out", 30, disconnect),
        ("close the game: Ready to Play", 90, close_game),
        ("close the launcher: code 0, nothing left running", 45, close_launcher),
        ("second start: the update is offered again, the player says Yes", 120, second_start),
        ("the launcher installs the update and starts the new program", 180, updated_and_restarted),
        ("the new launcher: its version on the page, Ready to Play", 120, new_launcher_ready),
        ("close the new launcher: nothing left running", 45, close_launcher),
    ]
    try:
        j.run(steps)
    except StepFailed as failure:
        print("FAIL: %s" % failure, file=sys.stderr, flush=True)
        print(j.log()[-4000:], file=sys.stderr)
        return 1
    finally:
        j.stop_everything()
        shutil.rmtree(RUNTIME, ignore_errors=True)
    print("journey: %d steps in %.0f s" % (j.step_no, time.monotonic() - started))
    shutil.rmtree(j.home, ignore_errors=True)  # a failed journey's home stays, for its log
    return 0


if __name__ == "__main__":
    sys.exit(main())

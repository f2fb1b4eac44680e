#!/usr/bin/python3
"""A player's whole journey through the real launcher, driven the way a player drives it.

The launcher, the demo world and the stand-in programs run for real on a private Xvfb screen. The
page is found through the accessibility tree (AT-SPI): every click is a real pointer event at the
element's place on the screen and every word typed goes through the X server, so nothing here calls
into the launcher. Each step leaves a screenshot in test-artifacts/journey/; a failing step names
itself and its screenshot.

    dbus-run-session -- python3 journey.py <source dir> <build dir>
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pyatspi

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from launcher_world import home_env, start_xvfb, stop_all  # noqa: E402

SOURCE = Path(sys.argv[1]).resolve()
BUILD = Path(sys.argv[2]).resolve()
ARTIFACTS = SOURCE / "test-artifacts" / "journey"
LAUNCHER = BUILD / "src" / "quorvel-launcher"
DEVSERVER = BUILD / "tools" / "devserver" / "quorvel-devserver"


class StepFailed(Exception):
    pass


class Journey:
    def __init__(self):
        self.children = []
        self.step_no = 0
        self.step_name = ""
        self.home = Path(tempfile.mkdtemp(prefix="quorvel-journey-"))
        self.launcher = None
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
        line = server.stdout.readline().strip()
        if not line:
            raise StepFailed("the demo world's server did not start: see " + str(state / "devserver.log"))
        self.endpoints = Path(line)
        self.world_state = state
        self.ca_file = state / "ca.pem"

    def launcher_env(self):
        env = home_env(self.home)
        env.update({
            "GTK_A11Y": "atspi",
            # The player's browser: follows the sign-in page's redirect back to the launcher.
            "BROWSER": str(self.write_browser()),
        })
        return env

    def write_browser(self):
        """The player's web browser: it follows the sign-in page's redirect back to the launcher. It
        is made the desktop's handler for web links, as a browser does when it is the default."""
        browser = self.home / "browser.sh"
        browser.write_text("#!/bin/sh\nexec curl -sSL --max-time 30 --cacert '%s' -o /dev/null \"$1\"\n" % self.ca_file)
        browser.chmod(0o755)
        apps = self.home / ".local/share/applications"
        apps.mkdir(parents=True, exist_ok=True)
        (apps / "journey-browser.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Journey Browser\nExec=%s %%u\n"
            "MimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;\n" % browser)
        config = self.home / ".config"
        config.mkdir(parents=True, exist_ok=True)
        (config / "mimeapps.list").write_text(
            "[Default Applications]\nx-scheme-handler/http=journey-browser.desktop\n"
            "x-scheme-handler/https=journey-browser.desktop\ntext/html=journey-browser.desktop\n")
        return browser

    def start_launcher(self):
        self.launcher_out = open(self.home / "launcher.out", "w")
        self.launcher = subprocess.Popen([str(LAUNCHER), "--endpoints=" + str(self.endpoints)],
                                         env=self.launcher_env(), stdout=self.launcher_out,
                                         stderr=subprocess.STDOUT, start_new_session=True)

    def stop_everything(self):
        stop_all(self.launcher, self.children)

    # --- looking and acting ----------------------------------------------------------------------

    def screenshot(self, label):
        path = ARTIFACTS / ("%02d-%s.png" % (self.step_no, re.sub(r"[^a-z0-9]+", "-", label.lower()).strip("-")))
        subprocess.run(["import", "-window", "root", str(path)], stderr=subprocess.DEVNULL, check=False)
        return path

    def app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == "quorvel-launcher":
                return app
        return None

    def find_all(self, role, name):
        """Accessible objects of a role whose name matches (a regex, whole name, any case)."""
        app = self.app()
        if app is None:
            return []
        pattern = re.compile(name, re.IGNORECASE)

        def matches(acc):
            try:
                return acc.getRoleName() == role and pattern.fullmatch(acc.name or "") is not None
            except Exception:
                return False

        try:
            found = pyatspi.utils.findAllDescendants(app, matches)
        except Exception:
            found = []
        return [a for a in found if self.showing(a)]

    @staticmethod
    def showing(acc):
        try:
            states = acc.getState()
            return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)
        except Exception:
            return False

    def find(self, role, name, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            found = self.find_all(role, name)
            if found:
                return found[0]
            if time.monotonic() > deadline:
                raise StepFailed("no %s named /%s/ on the screen" % (role, name))
            time.sleep(0.25)

    def click(self, acc, button=1, double=False):
        ext = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        if ext.width <= 0 or ext.height <= 0:
            raise StepFailed("'%s' has no size on the screen" % acc.name)
        x, y = ext.x + ext.width // 2, ext.y + ext.height // 2
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True)
        time.sleep(0.1)
        subprocess.run(["xdotool", "click"] + (["--repeat", "2"] if double else []) + [str(button)], check=True)

    def press(self, role, name, timeout=20, window="^QUORVEL Launcher$"):
        """Clicks a control; its window comes to the front first, as a player would bring it there."""
        acc = self.find(role, name, timeout)
        if window:
            for w in self.x_windows(window):
                subprocess.run(["xdotool", "windowraise", w], check=False)
            time.sleep(0.2)
        self.click(acc)

    def type_text(self, text):
        subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)

    def paste(self, text):
        """Puts text on the clipboard and pastes it into the focused dialog's location bar."""
        clip = subprocess.Popen(["xclip", "-selection", "clipboard", "-loops", "1"], stdin=subprocess.PIPE)
        clip.stdin.write(text.encode())
        clip.stdin.close()
        self.key("ctrl+l")
        time.sleep(0.3)
        self.key("ctrl+v")
        try:
            clip.wait(timeout=5)
        except subprocess.TimeoutExpired:
            clip.kill()

    def key(self, *keys):
        subprocess.run(["xdotool", "key"] + list(keys), check=True)

    def status(self):
        bars = self.find_all("status bar", ".*")
        return bars[0].name if bars else ""

    def wait_until(self, what, predicate, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.launcher.poll() is not None:
                raise StepFailed("the launcher ended (code %s) while waiting for %s" % (self.launcher.returncode, what))
            value = predicate()
            if value:
                return value
            time.sleep(0.5)
        raise StepFailed("timed out after %d s waiting for %s (status line: %r)" % (timeout, what, self.status()))

    def wait_status(self, text, timeout):
        return self.wait_until("the status line to read %r" % text, lambda: self.status() == text, timeout)

    def step(self, name, action):
        self.step_no += 1
        self.step_name = name
        started = time.monotonic()
        try:
            action()
        except Exception as error:
            shot = self.screenshot(name + "-failed")
            raise StepFailed("step %d '%s' failed: %s\n  screenshot: %s\n  launcher log: %s" %
                             (self.step_no, name, error, shot, self.log_path())) from error
        self.screenshot(name)
        print("ok %d - %s (%.1f s)" % (self.step_no, name, time.monotonic() - started), flush=True)

    def log_path(self):
        return self.home / ".local/share/QUORVELLauncher/launcher.log"

    def x_windows(self, title_regex):
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title_regex],
                                capture_output=True, text=True)
        return [w for w in result.stdout.split() if w]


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


def alive(pid):
    try:
        state = Path("/proc/%d/stat" % pid).read_text().rsplit(")", 1)[1].split()[0]
        return state != "Z"
    except (OSError, IndexError):
        return False


def main():
    j = Journey()
    install_root = j.home / "Games" / "QUORVEL"  # the launcher installs into a QUORVEL folder
    videos = j.home / "Videos"
    videos.mkdir(parents=True)
    (j.home / ".config").mkdir(exist_ok=True)
    (j.home / ".config/user-dirs.dirs").write_text('XDG_VIDEOS_DIR="$HOME/Videos"\nXDG_DESKTOP_DIR="$HOME/Desktop"\n')
    install_root.parent.mkdir(parents=True)
    started = time.monotonic()
    try:
        j.start_display()
        j.start_world()
        j.start_launcher()

        def page_shown():
            # A fresh start checks for a launcher update first; the demo world has one, which this
            # player declines. Then the launcher asks where to install.
            def next_screen():
                if j.find_all("push button", "New installation.*"):
                    return True
                no = j.find_all("push button", "No")
                if no:
                    j.click(no[0])
                return False

            j.wait_until("the installation question", next_screen, 60)

        j.step("the page is shown, the launcher update declined", page_shown)

        def choose_new_install():
            j.press("push button", "New installation.*")
            j.press("push button", ".*1\\.14\\.2.*")

        j.step("install: new installation of 1.14.2", choose_new_install)

        def pick_folder():
            # The folder picker is the desktop's own dialog: paste the folder into its location bar
            # (typed text races GTK's completion) and accept it.
            j.find("file chooser", ".*", timeout=20)
            j.paste(str(install_root.parent) + "/")
            time.sleep(0.5)
            j.press("push button", "(_)?(Select|Open|OK|Choose)")

        j.step("install: choose a folder", pick_folder)

        j.step("install: the client downloads", lambda: j.wait_until(
            "download progress on the status line", lambda: "Downloading" in j.status() or "Extracting" in j.status()
            or j.status() == "Ready to Play", 60))
        j.step("install: Ready to Play", lambda: j.wait_status("Ready to Play", 180))

        # The launcher offers to transfer settings from an older installation: there is none.
        def decline_transfer():
            dialogs = j.find_all("push button", "(_)?No")
            if dialogs:
                j.click(dialogs[0])

        j.step("install: no settings to transfer", decline_transfer)

        def play():
            j.press("push button", "PLAY")
            j.wait_until("the game window", lambda: j.x_windows("World of Warcraft"), 60)
            def console_lines():
                logs = j.find_all("log", "HermesProxy output")
                return logs and logs[0].childCount >= 3

            j.wait_until("proxy lines in the console", console_lines, 30)

        j.step("play: the proxy console fills and the game window appears", play)

        def record():
            j.press("toggle button", "Record")
            j.wait_until("the recording indicator", lambda: j.find_all("toggle button", "Stop.*"), 20)
            # A replay needs some play first: the recorder refuses a save in its first 15 s.
            time.sleep(16)

        j.step("record", record)

        def save_folder():
            # Where the player's settings say replays go (the settings file is the player's to read).
            ini = j.home / ".local/share/QUORVELLauncher/launcher.ini"
            match = re.search(r"^SaveFolder=(.*)$", ini.read_text(errors="replace"), re.MULTILINE)
            return Path(match.group(1).strip()) if match and match.group(1).strip() else videos

        def save():
            folder = save_folder()
            j.press("push button", "Save")
            saved = j.wait_until("a saved replay in " + str(folder), lambda: sorted(folder.glob("*.mp4")), 60)
            j.replay = saved[0]

            def decodes():
                probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                        "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", str(j.replay)],
                                       capture_output=True, text=True)
                return probe.returncode == 0 and probe.stdout.strip().isdigit() and int(probe.stdout) > 0

            j.wait_until("the replay to decode", decodes, 30)

        j.step("save: the MP4 is in the save folder and decodes", save)

        def upload():
            j.press("push button", "Upload")
            j.find("frame", "Upload Replays", timeout=30)
            rows = j.wait_until("the replay in the upload list",
                                lambda: j.find_all("list item", re.escape(j.replay.name) + ".*"), 30)
            j.click(rows[0])
            # Not signed in yet: the upload button signs in through the browser first.
            j.press("push button", "Upload with Google Drive", window="^Upload Replays$")
            j.find("frame", "Upload Complete", timeout=120)
            j.press("push button", "Copy Video Link", window="^Upload Complete$")
            link = j.wait_until("the share link on the clipboard", lambda: subprocess.run(
                ["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True, timeout=10).stdout, 10)
            if not link.startswith("http") or "/file/d/" not in link:
                raise StepFailed("the clipboard holds %r, not a share link" % link)
            stored = [u for u in j.world_state.rglob("drive-uploads/*") if u.is_file()]
            if not any(u.read_bytes() == j.replay.read_bytes() for u in stored):
                raise StepFailed("the stand-in Drive holds no byte-identical copy of the replay")
            j.key("Escape")

        j.step("upload: sign in and get the share link", upload)

        def close_game():
            for w in j.x_windows("World of Warcraft"):
                subprocess.run(["xdotool", "windowclose", w], check=False)
            # The recorder stops with the game and offers to save what it holds: this player has
            # saved already.
            j.press("push button", "No", timeout=30, window=None)
            j.wait_until("the recording to stop", lambda: j.find_all("toggle button", "Record"), 30)
            j.wait_status("Ready to Play", 60)

        j.step("close the game: Ready to Play", close_game)

        def close_launcher():
            below = descendants(j.launcher.pid)
            j.press("push button", "Close")
            code = j.launcher.wait(timeout=30)
            if code != 0:
                raise StepFailed("the launcher ended with code %d" % code)
            time.sleep(1)
            left = [p for p in below if alive(p)]
            if left:
                raise StepFailed("still running after the launcher closed: %s" % left)

        j.step("close the launcher: code 0, nothing left running", close_launcher)
    except StepFailed as failure:
        print("FAIL: %s" % failure, file=sys.stderr, flush=True)
        try:
            print(j.log_path().read_text(errors="replace")[-4000:], file=sys.stderr)
        except OSError:
            pass
        return 1
    finally:
        j.stop_everything()
    print("journey: %d steps in %.0f s" % (j.step_no, time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())

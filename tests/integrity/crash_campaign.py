#!/usr/bin/python3
"""Kills the real launcher with SIGKILL at moments spread over a client installation, the separate
update pass, a settings transfer and a replay save, and checks that nothing half-done is taken for
whole.

Against the demo world on a private Xvfb screen, each round starts from an empty installation
folder holding only the empty ".part" of a cut download, starts the launcher (which asks whether to
resume: "Yes" is pressed on the keyboard, and it installs the configured client), kills it at a moment
drawn from a seeded random source somewhere between the start of the download and the end of the
component updates, and checks what the kill left:

- an installation marked as installed holds every file of the archive with its CRC;
- the download's ".part" never outgrows the archive, the scratch folder stays small;
- no process of the launcher outlives it.

Then it starts the launcher again, lets it finish, and checks that the installation is whole and
marked.

Update rounds start from the whole installation: the launcher starts, finishes its start-up, is
told to fetch HermesProxy and every addon again (the reset markers the settings reset writes) and
the page's "Check for updates" is pressed; the kill falls between the press and the end of that
pass. Besides the checks above, the next start must leave the client folder file for file as an
undisturbed pass left it: no half-replaced proxy or addon, no staging folder left behind.

Transfer rounds install afresh, answer "Yes" to the offer to transfer from an older installation,
pick the old installation the campaign made (thousands of settings, addon and account files) in
the folder picker, and kill the launcher while it copies. Every file of the new installation's
settings, addons and account data must then be the old installation's file whole (a copy cut off
stays under a hidden name), the rest of the installation whole, and the next start ready to play.

Replay rounds start the installed client's game stand-in with Play (recording starts with the game),
let it record past the 15 s the recorder needs, press the save hotkey and kill the launcher while
it saves. Every replay the log reported as saved must be there and decode, and no file under a
replay's final name may be one that does not. The game itself is the player's and outlives the
launcher (as a game does): it is closed by the campaign and not counted as an orphan. It prints "N kills, N consistent" and fails on any inconsistent round; the seed is printed
first, so a failing run can be replayed with QUORVEL_CRASH_SEED.

    python3 crash_campaign.py <source dir> <build dir> [rounds]
"""
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import ssl
import tempfile
import time
import urllib.request
import zipfile
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from launcher_world import home_env, start_xvfb, stop_all  # noqa: E402

_atspi = None


def atspi():
    """The accessibility bindings, loaded when a round first looks for a button: the installation
    rounds do without them. The killed launchers of earlier rounds stay listed on the bus for a
    while, and a question to one of them waits for the bus's default 25 s: a shorter wait keeps the
    search moving."""
    global _atspi
    if _atspi is None:
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi
        import pyatspi
        Atspi.set_timeout(3000, 10000)
        _atspi = pyatspi
    return _atspi

SOURCE = Path(sys.argv[1]).resolve()
BUILD = Path(sys.argv[2]).resolve()
ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 30
LAUNCHER = BUILD / "src" / "quorvel-launcher"
DEVSERVER = BUILD / "tools" / "devserver" / "quorvel-devserver"
ARCHIVE_PATH = "/1.14.2/WOW-1.14.2-new.zip"
SCRATCH_LIMIT = 64 * 1024 * 1024
# Of the rounds, the shares killed during the update pass, a settings transfer and a replay save
# (the rest during the installation, the cheapest). A replay round records for 15 s before it can
# save, so there are few of them: the whole campaign stays at a few minutes.
SHARES = {"update": 0.17, "transfer": 0.17, "replay": 0.1}
SAVE_VK = 120  # F9, the save hotkey the replay rounds set
GAME_STANDIN = "quorvel-game-st"  # its process name (cut to 15 characters)


def log(text):
    print(text, flush=True)


class World:
    def __init__(self):
        self.home = Path(tempfile.mkdtemp(prefix="quorvel-crash-"))
        self.children = []
        self.launcher = None

    def start_display(self):
        self.display = start_xvfb(self.children)
        if not self.display:
            raise SystemExit("Xvfb did not start")

    def start_server(self):
        state = self.home / "world"
        state.mkdir()
        server = subprocess.Popen([str(DEVSERVER), str(SOURCE / "tools/devserver/www"), str(state)],
                                  stdout=subprocess.PIPE, stderr=open(state / "devserver.log", "w"), text=True)
        self.children.append(server)
        line = server.stdout.readline().strip()
        if not line:
            raise SystemExit("the demo world did not start: see " + str(state / "devserver.log"))
        # The launcher-update question would hold the start-up check: this campaign is about the
        # installation, so its world offers no newer launcher. The update key stays: HermesProxy
        # and the other downloads are taken only when it vouches for them.
        text = Path(line).read_text()
        values = dict(re.findall(r"(?m)^(\w+)=(.*)$", text))
        context = ssl.create_default_context(cafile=values["CaFile"])
        with urllib.request.urlopen(values["ClientServerBaseUrl"] + "/demo/switch?launcher=current",
                                    context=context, timeout=10) as answer:
            if "launcher=current" not in answer.read().decode():
                raise SystemExit("the demo world still offers a launcher update")
        self.endpoints = Path(line)
        self.archive = self.find_archive(state)

    def find_archive(self, state):
        """The archive the server sends for the client: the same bytes, read from its disk."""
        for candidate in [state / "1.14.2" / "WOW-1.14.2-new.zip",
                          *sorted(state.rglob("WOW-1.14.2-new.zip")),
                          *sorted((BUILD / "tools/devserver/demo-client-cache").rglob("WOW-1.14.2-new.zip"))]:
            if candidate.is_file():
                return candidate
        raise SystemExit("the demo client archive was not found below " + str(state))

    @property
    def data(self):
        return self.home / ".local/share/QUORVELLauncher"

    @property
    def install(self):
        return self.home / "Games" / "QUORVEL"

    def env(self):
        env = home_env(self.home)
        env.update({"DISPLAY": self.display, "QUORVEL_CRASH_CAMPAIGN": str(self.home), "GTK_A11Y": "atspi"})
        return env

    def configure(self):
        """A new installation chosen but not yet made: start-up installs it at once."""
        self.data.mkdir(parents=True, exist_ok=True)
        ini = self.data / "launcher.ini"
        ini.write_text("[Launcher]\r\nInstallPath=%s\r\nClientPath=%s\r\nClientType=1\r\n"
                       % (self.install, self.install / "client"))

    def enable_replays(self, folder):
        """Recording starts with the game and F9 saves into `folder` (the recorder's own settings,
        in place of the ones the launcher wrote). The game starts through the loader: the 41-yard
        client comes signed, and this launcher knows no update key."""
        ini = self.data / "launcher.ini"
        text = ini.read_text(errors="replace")
        text = re.sub(r"(?ms)^\[ReplayBuffer\]\r?\n.*?(?=^\[|\Z)", "", text)
        text = re.sub(r"(?m)^Use41ydNameplates=.*\r?\n", "", text)
        text = re.sub(r"(?m)^\[Launcher\]\r?\n", "[Launcher]\r\nUse41ydNameplates=0\r\n", text, count=1)
        ini.write_text(text.rstrip("\r\n") + "\r\n[ReplayBuffer]\r\nSaveFolder=%s\r\nSaveVK=%d\r\nSaveMods=0\r\n"
                       "AutoStartOnPlay=1\r\nPromptSaveOnStop=0\r\n" % (folder, SAVE_VK))

    def answer_box(self, title, limit=30):
        """Answers the launcher's message box of this title with its default button (Return), as
        the player does with the keyboard; False when it did not come up."""
        end = time.monotonic() + limit
        while time.monotonic() < end and self.launcher.poll() is None:
            found = subprocess.run(["xdotool", "search", "--name", title], env=self.env(),
                                   capture_output=True, text=True).stdout.split()
            if found:
                subprocess.run(["xdotool", "mousemove", "--window", found[-1], "20", "20"], env=self.env())
                subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], env=self.env(), check=False)
                return True
            time.sleep(0.2)
        return False

    def pick_folder(self, folder):
        """Answers the folder picker: the folder pasted into its location bar, then its select
        button (or, when the accessibility tree does not show it, Return)."""
        env = self.env()
        end = time.monotonic() + 20
        while not subprocess.run(["xdotool", "search", "--name", "^Select your old WoW installation folder"], env=env,
                                 capture_output=True, text=True).stdout.split():
            if time.monotonic() > end or self.launcher.poll() is not None:
                return False
            time.sleep(0.2)
        clip = subprocess.Popen(["xclip", "-selection", "clipboard", "-loops", "1"], stdin=subprocess.PIPE, env=env)
        clip.stdin.write(str(folder).encode())
        clip.stdin.close()
        subprocess.run(["xdotool", "key", "ctrl+l"], env=env, check=True)
        time.sleep(0.3)
        subprocess.run(["xdotool", "key", "ctrl+v"], env=env, check=True)
        try:
            clip.wait(timeout=5)
        except subprocess.TimeoutExpired:
            clip.kill()
        time.sleep(0.5)
        if not self.press_page_button(r"(_)?(Select|Open|OK|Choose)", limit=10):
            subprocess.run(["xdotool", "key", "Return"], env=env, check=True)
        return True

    def start_launcher(self):
        self.log_file = self.data / "launcher.log"
        # The new run starts its own log; the old one must not answer for it meanwhile.
        self.log_file.unlink(missing_ok=True)
        self.launcher = subprocess.Popen([str(LAUNCHER), "--endpoints=" + str(self.endpoints)], env=self.env(),
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                         start_new_session=True)
        self.answer_interrupted_download()

    def answer_interrupted_download(self):
        """A cut download is met by its question at the next start; the player answers "Yes" (resume),
        here with the keyboard, as the button that has the focus."""
        if not self.wait_log(r"Startup exe check", 30):
            return
        end = time.monotonic() + 20
        while time.monotonic() < end and self.launcher.poll() is None:
            text = self.log_text()
            if "Startup exe check OK" in text or "hasPartialDownload" in text:
                return  # no question, or already answered
            found = subprocess.run(["xdotool", "search", "--name", "^Interrupted Download$"],
                                   env=self.env(), capture_output=True, text=True).stdout.split()
            if found:
                subprocess.run(["xdotool", "mousemove", "--window", found[-1], "20", "20"], env=self.env())
                subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], env=self.env())
            time.sleep(0.3)

    def force_component_updates(self):
        """What the settings reset leaves: HermesProxy and every addon are fetched again by the next pass."""
        for marker in ("hermes_reset_pending", "addon_reset_pending"):
            (self.data / marker).write_text("")

    def press_page_button(self, name, limit=30, role="push button"):
        """Clicks a button of the launcher (the page's or a dialog's), found by its accessible name
        (a regular expression), with the pointer."""
        end = time.monotonic() + limit
        while time.monotonic() < end and self.launcher.poll() is None:
            button = find_button(self.launcher.pid, name, role)
            if button is not None:
                box = button.queryComponent().getExtents(atspi().DESKTOP_COORDS)
                if box.width > 0 and box.height > 0:
                    env = self.env()
                    subprocess.run(["xdotool", "mousemove", "--sync", str(box.x + box.width // 2),
                                    str(box.y + box.height // 2)], env=env, check=True)
                    subprocess.run(["xdotool", "click", "1"], env=env, check=True)
                    return True
            time.sleep(0.25)
        app = launcher_app(self.launcher.pid)
        seen = [] if app is None else [b.name for b in atspi().utils.findAllDescendants(
            app, lambda acc: acc.getRoleName() == role)]
        log("no %s /%s/ on the screen (%s; %s seen: %s)" % (role, name, "launcher found" if app else "no launcher",
                                                           role, ", ".join(seen[:20])))
        return False

    def mark_interrupted(self):
        """What a download cut before its first byte leaves: an empty ".part" in the installation."""
        self.install.mkdir(parents=True, exist_ok=True)
        (self.install / "wowclient_dl.zip.part").touch()

    def log_text(self):
        try:
            return self.log_file.read_text(errors="replace")
        except OSError:
            return ""

    def wait_log(self, pattern, limit):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            if re.search(pattern, self.log_text()):
                return True
            if self.launcher.poll() is not None:
                return False
            time.sleep(0.02)
        return False

    def what_happened(self):
        """For a start that went wrong: how the launcher ended (if it did) and its last log lines."""
        code = self.launcher.poll() if self.launcher else None
        lines = self.log_text().splitlines()[-12:]
        return "%s; its log ends:\n    %s" % ("still running" if code is None else "ended with %d" % code,
                                              "\n    ".join(lines))

    def kill_launcher(self):
        if self.launcher and self.launcher.poll() is None:
            os.kill(self.launcher.pid, signal.SIGKILL)
            self.launcher.wait()

    def stop(self):
        stop_all(self.launcher, self.children)
        shutil.rmtree(self.home, ignore_errors=True)


def expected_files(archive):
    """Name below the client root -> CRC-32, as the launcher unpacks it (the top folder dropped)."""
    files = {}
    with zipfile.ZipFile(archive) as z:
        for info in z.infolist():
            if info.is_dir():
                continue
            name = info.filename.split("/", 1)[1] if "/" in info.filename else info.filename
            files[name] = (info.CRC, info.file_size)
    return files


def crc_of(path):
    crc = 0
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            crc = zlib.crc32(block, crc)
    return crc & 0xFFFFFFFF


# Files the launcher itself rewrites once the client is in place (the realm's address and ports, the
# game's settings): present, but not byte for byte the archive's.
REWRITTEN = {"HermesProxy.config", "Config.wtf", "realmlist.wtf"}


def tree_problems(root, files):
    problems = []
    for name, (crc, size) in files.items():
        path = root / name
        if not path.is_file():
            problems.append("missing " + name)
        elif path.name in REWRITTEN:
            continue
        elif path.stat().st_size != size or crc_of(path) != crc:
            problems.append("damaged " + name)
    return problems


def processes_of(home):
    """(pid, name) of every process started with this campaign's environment."""
    found = []
    mark = ("QUORVEL_CRASH_CAMPAIGN=" + str(home)).encode()
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if mark in (entry / "environ").read_bytes().split(b"\0"):
                found.append((int(entry.name), (entry / "comm").read_text().strip()))
        except OSError:
            continue
    return found


def orphans(home, allowed=()):
    """Processes still running with the launcher's HOME: its children that outlived it."""
    return ["%d (%s)" % (pid, name) for pid, name in processes_of(home) if name not in allowed]


def launcher_app(pid):
    """The accessibility tree of the launcher with this process id. Killed launchers of earlier
    rounds may still be listed for a while: they are told apart by their process id."""
    desktop = atspi().Registry.getDesktop(0)
    for i in reversed(range(desktop.childCount)):  # the newest last
        try:
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == "quorvel-launcher" and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def find_button(pid, name, role="push button"):
    """The launcher's showing object of this role whose name matches `name`, or None."""
    pattern = re.compile(name)
    for app in [launcher_app(pid)]:
        if app is None:
            continue

        def matches(acc):
            try:
                states = acc.getState()
                return (acc.getRoleName() == role and pattern.fullmatch((acc.name or "").strip()) is not None
                        and states.contains(atspi().STATE_SHOWING))
            except Exception:
                return False

        try:
            found = atspi().utils.findDescendant(app, matches)
        except Exception:
            found = None
        if found is not None:
            return found
    return None


def tree_snapshot(root):
    """Name below `root` -> CRC-32 of every file, but those the launcher rewrites as it runs."""
    return {str(p.relative_to(root)): crc_of(p) for p in sorted(root.rglob("*"))
            if p.is_file() and p.name not in REWRITTEN}


def snapshot_problems(root, reference):
    now = tree_snapshot(root)
    problems = ["missing " + n for n in reference if n not in now]
    problems += ["left over " + n for n in now if n not in reference]
    problems += ["changed " + n for n in reference if n in now and now[n] != reference[n]]
    return problems


def folder_size(folder):
    return sum(p.stat().st_size for p in folder.rglob("*") if p.is_file()) if folder.exists() else 0


TRANSFERRED = ("_classic_era_/WTF/", "_classic_era_/Interface/AddOns/", "AccountData/", "_classic_era_/Cache/")


def outside_transfer(files):
    """The archive's files but those a transfer replaces (the player's settings, addons, account data)."""
    return {n: v for n, v in files.items() if not any(("/" + n).find("/" + t) >= 0 for t in TRANSFERRED)}


def make_old_installation(world, client):
    """An older installation of the same client with the player's files to transfer; returns its
    root and, for each destination folder below the new client, the source folder it copies."""
    old = world.home / "OldGames" / "WoW"
    era = old / "_classic_era_"
    era.mkdir(parents=True)
    shutil.copy(client / "_classic_era_" / "WowClassic.exe", era / "WowClassic.exe")
    (old / "HermesProxy.exe").write_bytes(b"MZ")
    rng = random.Random(7)
    layout = {era / "WTF": 1500, era / "Interface" / "AddOns": 600, old / "AccountData": 60}
    for folder, count in layout.items():
        for i in range(count):
            path = folder / ("group%02d" % (i % 20)) / ("file%04d.lua" % i)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(rng.randbytes(24 * 1024))
    copies = {client / "_classic_era_" / "WTF": era / "WTF",
              client / "_classic_era_" / "Interface" / "AddOns": era / "Interface" / "AddOns",
              client / "AccountData": old / "AccountData"}
    return old, copies


def transfer_problems(copies):
    """A file under its own name in a transferred folder is the old installation's file, whole."""
    problems = []
    for dest, source in copies.items():
        for path in dest.rglob("*") if dest.exists() else []:
            if not path.is_file() or path.name.endswith(".copying"):
                continue
            original = source / path.relative_to(dest)
            if not original.is_file():
                continue  # the new installation's own file, not yet cleared
            if path.stat().st_size != original.stat().st_size or crc_of(path) != crc_of(original):
                problems.append("half-copied " + str(path.relative_to(dest.parent)))
    return problems


def decodes(video):
    probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                            "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", str(video)],
                           capture_output=True, text=True)
    return probe.returncode == 0 and probe.stdout.strip().isdigit() and int(probe.stdout) > 0


def replay_problems(folder, saved):
    """Every replay the log reported saved decodes; nothing under a final .mp4 name fails to."""
    problems = ["reported saved but missing: " + name for name in saved if not (folder / name).is_file()]
    for video in sorted(folder.glob("*.mp4")) if folder.exists() else []:
        if not decodes(video):
            problems.append("does not decode: " + video.name)
    return problems


def end_game(world):
    """Closes the game stand-in the killed launcher left running."""
    for pid, name in processes_of(world.home):
        if name == GAME_STANDIN:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
    time.sleep(0.3)


def after_kill_problems(world, archive_size, allowed=()):
    """What a kill may never leave: orphans, an overgrown ".part", a swollen scratch folder."""
    problems = []
    time.sleep(0.5)
    left = orphans(world.home, allowed)
    deadline = time.monotonic() + 5
    while left and time.monotonic() < deadline:
        time.sleep(0.2)
        left = orphans(world.home, allowed)
    if left:
        problems.append("orphans: " + ", ".join(left))
    for part in world.install.rglob("*.part") if world.install.exists() else []:
        if part.stat().st_size > archive_size:
            problems.append("%s is %d bytes, the archive %d" % (part, part.stat().st_size, archive_size))
    scratch = folder_size(world.home / ".cache" / "QUORVELLauncher")
    if scratch > SCRATCH_LIMIT:
        problems.append("the scratch folder holds %d bytes" % scratch)
    return problems


def start_installed(world):
    """Starts the launcher on the whole installation and waits for its start-up pass."""
    world.start_launcher()
    return world.wait_log(r"WM_APP_WORKER_DONE: success=1", 120)


def run_update_pass(world, limit):
    """Forces the component updates and presses "Check for updates"; the time the press took
    effect, or None when the pass did not start."""
    world.force_component_updates()
    pressed = time.monotonic()
    if not world.press_page_button("Check for updates"):
        return None
    if not world.wait_log(r"PeriodicUpdatePass: started", limit):
        return None
    return pressed


class Campaign:
    """The rounds of one run: their moments come from one seeded source, their verdicts go to one list."""

    def __init__(self, world, rng):
        self.world = world
        self.rng = rng
        self.failures = []
        self.round_no = 0
        self.files = expected_files(world.archive)
        self.archive_size = world.archive.stat().st_size
        self.client = world.install / "client"
        self.round_started = time.monotonic()

    def report(self, moment, phase, problems):
        self.round_no += 1
        phase += ", round took %.0f s" % (time.monotonic() - self.round_started)
        self.round_started = time.monotonic()
        if problems:
            self.failures.append("round %d (killed at %.2f s, %s): %s" % (self.round_no, moment, phase,
                                                                          "; ".join(problems)))
            log("round %d: killed at %.2f s (%s): INCONSISTENT: %s" % (self.round_no, moment, phase,
                                                                        "; ".join(problems)))
        else:
            log("round %d: killed at %.2f s (%s): consistent" % (self.round_no, moment, phase))

    def kill_after(self, started, span):
        """Kills the launcher at a moment drawn from [0, 1.1 x span] after `started`; the moment."""
        moment = self.rng.uniform(0.0, span * 1.1)
        time.sleep(max(0.0, started + moment - time.monotonic()))
        return moment

    def cut(self, start, span, done_mark, busy, done):
        """Starts a piece of work with `start` (the time it began, or None with the reason in
        `self.why`) and kills the launcher at a moment drawn over `span`; the problems so far, the
        moment and the phase it fell in (`done` once the log has `done_mark`, else `busy`)."""
        started = start()
        if started is None:
            self.world.kill_launcher()
            return [self.why], 0.0, busy
        moment = self.kill_after(started, span)
        phase = done if done_mark in self.world.log_text() else busy
        self.world.kill_launcher()
        return [], moment, phase

    def fresh_install(self):
        """Starts an installation into an empty folder; True once it downloads."""
        w = self.world
        shutil.rmtree(w.install, ignore_errors=True)
        w.configure()
        w.mark_interrupted()
        w.start_launcher()
        return w.wait_log(r"Worker: downloading client", 60)

    def whole_install_problems(self, files=None):
        damage = tree_problems(self.world.install, files or self.files)
        if damage:
            return ["not whole: " + ", ".join(damage[:3])]
        if not (self.client / ".launcher_installed").exists():
            return ["whole but not marked installed"]
        return []

    # --- the installation --------------------------------------------------------------------

    def measure_install(self):
        w = self.world
        if not self.fresh_install():
            raise SystemExit("the launcher did not start installing; its log:\n" + w.log_text())
        started = time.monotonic()
        if not w.wait_log(r"WM_APP_WORKER_DONE: success=1", 180):
            raise SystemExit("the undisturbed install did not finish; its log:\n" + w.log_text())
        self.install_span = time.monotonic() - started
        w.kill_launcher()
        problems = tree_problems(w.install, self.files)
        if problems:
            raise SystemExit("the undisturbed install is not whole: " + ", ".join(problems[:5]))
        log("undisturbed install: %.2f s, %d files" % (self.install_span, len(self.files)))
        self.round_started = time.monotonic()

    def install_round(self):
        w = self.world
        if not self.fresh_install():
            w.kill_launcher()
            return self.report(0.0, "install", ["the install did not start"])
        moment = self.kill_after(time.monotonic(), self.install_span)
        text = w.log_text()
        phase = ("after the pass" if "WM_APP_WORKER_DONE" in text else
                 "extraction or component updates" if "Worker: extracting" in text else "download")
        w.kill_launcher()
        problems = after_kill_problems(w, self.archive_size)
        if (self.client / ".launcher_installed").exists():
            damage = tree_problems(w.install, self.files)
            if damage:
                problems.append("marked installed but " + ", ".join(damage[:3]))
        # The next start finishes what the kill cut.
        w.start_launcher()
        if not w.wait_log(r"WM_APP_WORKER_DONE: success=1", 180):
            problems.append("the next start did not finish the installation (" + w.what_happened() + ")")
        w.kill_launcher()
        problems += ["after the next start: " + p for p in self.whole_install_problems()]
        self.report(moment, phase, problems)

    # --- the update pass ---------------------------------------------------------------------

    def measure_update_pass(self):
        """One undisturbed pass over the whole installation: how long it lasts, and the client
        folder it leaves, which every cut pass must come back to on the next start."""
        w = self.world
        if not start_installed(w):
            raise SystemExit("the installed client did not start; its log:\n" + w.log_text())
        pressed = run_update_pass(w, 30)
        if pressed is None or not w.wait_log(r"PeriodicUpdatePass: done", 180):
            raise SystemExit("the undisturbed update pass did not run; its log:\n" + w.log_text())
        self.pass_span = time.monotonic() - pressed
        w.kill_launcher()
        self.reference = tree_snapshot(self.client)
        log("undisturbed update pass: %.2f s, %d files in the client folder" % (self.pass_span, len(self.reference)))
        self.round_started = time.monotonic()

    def update_round(self):
        w = self.world
        problems, moment, phase = [], 0.0, "update pass"
        if not start_installed(w):
            problems.append("the installed client did not start (" + w.what_happened() + ")")
        else:
            pressed = run_update_pass(w, 30)
            if pressed is None:
                problems.append("the update pass did not start (" + w.what_happened() + ")")
            else:
                moment = self.kill_after(pressed, self.pass_span)
                text = w.log_text()
                text = text[text.rfind("PeriodicUpdatePass: started"):]
                phase = ("after the update pass" if "PeriodicUpdatePass: done" in text else
                         "addon updates" if "RunThirdPartyAddonUpdates: '" in text else "HermesProxy update")
        w.kill_launcher()
        problems += after_kill_problems(w, self.archive_size)
        # The next start's own pass puts back whatever the cut pass took away.
        if not start_installed(w):
            problems.append("the next start did not finish its pass (" + w.what_happened() + ")")
        w.kill_launcher()
        damage = snapshot_problems(self.client, self.reference)
        if damage:
            problems.append("after the next start: " + ", ".join(damage[:3]))
        self.report(moment, phase, problems)

    # --- the settings transfer -----------------------------------------------------------------

    def start_transfer(self):
        """A fresh install whose offer to transfer is taken, with the old installation picked in
        the folder picker; the time the copying started, or None (the reason in `self.why`)."""
        w = self.world
        if not self.fresh_install() or not w.wait_log(r"WM_APP_WORKER_DONE: success=1", 180):
            self.why = "the fresh install did not finish (" + w.what_happened() + ")"
            return None
        if not w.answer_box(r"^Transfer from existing installation\?$"):
            self.why = "no offer to transfer (" + w.what_happened() + ")"
            return None
        if not w.pick_folder(self.old_installation):
            self.why = "no folder picker"
            return None
        if not w.wait_log(r"TransferCommand: transferring from", 30):
            self.why = "the transfer did not start (" + w.what_happened() + ")"
            return None
        return time.monotonic()

    def measure_transfer(self):
        w = self.world
        self.old_installation, self.copies = make_old_installation(w, self.client)
        started = self.start_transfer()
        if started is None or not w.wait_log(r"TransferWorker: done", 120):
            raise SystemExit("the undisturbed transfer did not run (%s); its log:\n%s"
                             % (getattr(self, "why", "it failed"), w.log_text()))
        self.transfer_span = time.monotonic() - started
        w.kill_launcher()
        problems = transfer_problems(self.copies)
        copied = sum(1 for dest in self.copies for p in dest.rglob("*") if p.is_file())
        if problems or copied < sum(1 for src in self.copies.values() for p in src.rglob("*") if p.is_file()):
            raise SystemExit("the undisturbed transfer is not whole: " + ", ".join(problems[:5]))
        log("undisturbed transfer: %.2f s, %d files" % (self.transfer_span, copied))
        self.round_started = time.monotonic()

    def transfer_round(self):
        w = self.world
        problems, moment, phase = self.cut(self.start_transfer, self.transfer_span, "TransferWorker: done",
                                           "transfer", "after the transfer")
        problems += after_kill_problems(w, self.archive_size)
        problems += transfer_problems(self.copies)
        partial = [p for dest in self.copies if dest.exists() for p in dest.rglob("*.copying")]
        if len(partial) > 1:
            problems.append("%d partial copies left" % len(partial))
        # The rest of the installation is untouched, and the next start takes it as it is.
        if not start_installed(w):
            problems.append("the next start did not get ready (" + w.what_happened() + ")")
        w.kill_launcher()
        problems += ["after the next start: " + p for p in self.whole_install_problems(outside_transfer(self.files))]
        self.report(moment, phase, problems)

    # --- the replay save ---------------------------------------------------------------------

    def start_save(self):
        """Plays with recording on, and presses the save hotkey once the recorder can save; the
        time of the press, or None (the reason in `self.why`)."""
        w = self.world
        w.enable_replays(self.replays)
        if not start_installed(w):
            self.why = "the installed client did not start (" + w.what_happened() + ")"
            return None
        if not w.press_page_button(r"(?i)play"):
            self.why = "no PLAY button"
            return None
        if not w.wait_log(r"CaptureThread: encoder \S+ opened", 60):
            self.why = "the recording did not start with the game (" + w.what_happened() + ")"
            return None
        time.sleep(15.5)  # a recording saves only after its first 15 s (counted from before the encoder opened)
        pressed = time.monotonic()  # the save may be under way before xdotool returns
        subprocess.run(["xdotool", "key", "F9"], env=w.env(), check=True)
        return pressed

    def saved_replays(self):
        return [Path(name).name for name in re.findall(r"ReplaySave: wrote '([^']+)'", self.world.log_text())]

    def measure_save(self):
        w = self.world
        self.replays = w.home / "Replays"
        self.saved = []
        pressed = self.start_save()
        if pressed is None or not w.wait_log(r"ReplaySave: wrote '", 60):
            raise SystemExit("the undisturbed replay save did not run (%s); its log:\n%s"
                             % (getattr(self, "why", "it failed"), w.log_text()))
        self.save_span = time.monotonic() - pressed
        self.saved += self.saved_replays()
        w.kill_launcher()
        end_game(w)
        problems = replay_problems(self.replays, self.saved)
        if problems:
            raise SystemExit("the undisturbed replay is not whole: " + ", ".join(problems))
        log("undisturbed replay save: %.2f s after the hotkey" % self.save_span)
        self.round_started = time.monotonic()

    def replay_round(self):
        w = self.world
        problems, moment, phase = self.cut(self.start_save, self.save_span, "ReplaySave: wrote '",
                                           "replay save", "after the save")
        self.saved += self.saved_replays()
        problems += after_kill_problems(w, self.archive_size, allowed=(GAME_STANDIN,))
        end_game(w)
        problems += replay_problems(self.replays, self.saved)
        # A cut save leaves at most its own hidden part file, never one that keeps growing.
        for part in self.replays.glob(".*.part") if self.replays.exists() else []:
            if part.stat().st_size > SCRATCH_LIMIT:
                problems.append("%s is %d bytes" % (part.name, part.stat().st_size))
        if not start_installed(w):
            problems.append("the next start did not get ready (" + w.what_happened() + ")")
        w.kill_launcher()
        problems += ["after the next start: " + p for p in replay_problems(self.replays, self.saved)]
        self.report(moment, phase, problems)


def main():
    seed = int(os.environ.get("QUORVEL_CRASH_SEED", random.SystemRandom().randrange(1 << 32)))
    counts = {kind: max(1, round(ROUNDS * share)) for kind, share in SHARES.items()} if ROUNDS >= 8 else {}
    counts["install"] = ROUNDS - sum(counts.values())
    log("crash campaign: seed %d (replay with QUORVEL_CRASH_SEED=%d), %d rounds: %s" % (
        seed, seed, ROUNDS, ", ".join("%d %s" % (n, kind) for kind, n in counts.items())))
    began = time.monotonic()
    world = World()
    try:
        world.start_display()
        world.start_server()
        campaign = Campaign(world, random.Random(seed))
        campaign.measure_install()
        for _ in range(counts["install"]):
            campaign.install_round()
        phases = [("update", campaign.measure_update_pass, campaign.update_round),
                  ("transfer", campaign.measure_transfer, campaign.transfer_round),
                  ("replay", campaign.measure_save, campaign.replay_round)]
        for kind, measure, one_round in phases:
            if counts.get(kind):
                measure()
                for _ in range(counts[kind]):
                    one_round()
    finally:
        world.stop()

    for failure in campaign.failures:
        log(failure)
    log("campaign took %.0f s" % (time.monotonic() - began))
    log("%d kills, %d consistent" % (campaign.round_no, campaign.round_no - len(campaign.failures)))
    return 1 if campaign.failures or campaign.round_no != ROUNDS else 0

if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Kills the real launcher with SIGKILL at moments spread over a client installation and over the
separate update pass, and checks that nothing half-done is taken for whole.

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

The last rounds start from the whole installation: the launcher starts, finishes its start-up, is
told to fetch HermesProxy and every addon again (the reset markers the settings reset writes) and
the page's "Check for updates" is pressed; the kill falls between the press and the end of that
pass. Besides the checks above, the next start must leave the client folder file for file as an
undisturbed pass left it: no half-replaced proxy or addon, no staging folder left behind. It prints "N kills, N consistent" and fails on any inconsistent round; the seed is printed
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
import tempfile
import time
import zipfile
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from launcher_world import home_env, start_xvfb, stop_all  # noqa: E402

import pyatspi  # noqa: E402

SOURCE = Path(sys.argv[1]).resolve()
BUILD = Path(sys.argv[2]).resolve()
ROUNDS = int(sys.argv[3]) if len(sys.argv) > 3 else 30
LAUNCHER = BUILD / "src" / "quorvel-launcher"
DEVSERVER = BUILD / "tools" / "devserver" / "quorvel-devserver"
ARCHIVE_PATH = "/1.14.2/WOW-1.14.2-new.zip"
SCRATCH_LIMIT = 64 * 1024 * 1024
# Of the rounds, the share killed during the update pass (the rest during the installation).
UPDATE_PASS_SHARE = 0.3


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
        # installation, so its launcher knows no update key and leaves its own updates alone.
        text = Path(line).read_text()
        endpoints = self.home / "endpoints.ini"
        endpoints.write_text(re.sub(r"(?m)^UpdateSigningPublicKey=.*\n", "", text))
        self.endpoints = endpoints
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

    def press_page_button(self, name, limit=30):
        """Clicks a button of the page, found by its accessible name, with the pointer."""
        end = time.monotonic() + limit
        while time.monotonic() < end and self.launcher.poll() is None:
            button = find_button(name)
            if button is not None:
                box = button.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                if box.width > 0 and box.height > 0:
                    env = self.env()
                    subprocess.run(["xdotool", "mousemove", "--sync", str(box.x + box.width // 2),
                                    str(box.y + box.height // 2)], env=env, check=True)
                    subprocess.run(["xdotool", "click", "1"], env=env, check=True)
                    return True
            time.sleep(0.25)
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


def orphans(home):
    """Processes still running with the launcher's HOME: its children that outlived it."""
    found = []
    mark = ("QUORVEL_CRASH_CAMPAIGN=" + str(home)).encode()
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if mark in (entry / "environ").read_bytes().split(b"\0"):
                found.append("%s (%s)" % (entry.name, (entry / "comm").read_text().strip()))
        except OSError:
            continue
    return found


def find_button(name):
    """The launcher's visible push button of this name, or None."""
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is None or app.name != "quorvel-launcher":
            continue

        def matches(acc):
            try:
                states = acc.getState()
                return (acc.getRoleName() == "push button" and (acc.name or "").strip() == name
                        and states.contains(pyatspi.STATE_SHOWING))
            except Exception:
                return False

        try:
            found = pyatspi.utils.findDescendant(app, matches)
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


def after_kill_problems(world, archive_size):
    """What a kill may never leave: orphans, an overgrown ".part", a swollen scratch folder."""
    problems = []
    time.sleep(0.5)
    left = orphans(world.home)
    deadline = time.monotonic() + 5
    while left and time.monotonic() < deadline:
        time.sleep(0.2)
        left = orphans(world.home)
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


def main():
    seed = int(os.environ.get("QUORVEL_CRASH_SEED", random.SystemRandom().randrange(1 << 32)))
    update_rounds = max(1, int(ROUNDS * UPDATE_PASS_SHARE)) if ROUNDS > 1 else 0
    install_rounds = ROUNDS - update_rounds
    log("crash campaign: seed %d (replay with QUORVEL_CRASH_SEED=%d), %d rounds (%d during the installation, "
        "%d during the update pass)" % (seed, seed, ROUNDS, install_rounds, update_rounds))
    rng = random.Random(seed)
    world = World()
    failures = []
    try:
        world.start_display()
        world.start_server()
        files = expected_files(world.archive)
        archive_size = world.archive.stat().st_size
        client = world.install / "client"

        # One undisturbed install measures how long the moments to choose from last.
        world.configure()
        world.mark_interrupted()
        world.start_launcher()
        if not world.wait_log(r"Worker: downloading client", 60):
            raise SystemExit("the launcher did not start installing; its log:\n" + world.log_text())
        started = time.monotonic()
        if not world.wait_log(r"WM_APP_WORKER_DONE: success=1", 180):
            raise SystemExit("the undisturbed install did not finish; its log:\n" + world.log_text())
        span = time.monotonic() - started
        world.kill_launcher()
        problems = tree_problems(world.install, files)
        if problems:
            raise SystemExit("the undisturbed install is not whole: " + ", ".join(problems[:5]))
        log("undisturbed install: %.2f s, %d files" % (span, len(files)))

        for round_no in range(1, install_rounds + 1):
            shutil.rmtree(world.install, ignore_errors=True)
            world.configure()
            world.mark_interrupted()
            world.start_launcher()
            if not world.wait_log(r"Worker: downloading client", 60):
                failures.append("round %d: the install did not start" % round_no)
                world.kill_launcher()
                continue
            moment = rng.uniform(0.0, span * 1.1)
            time.sleep(moment)
            text = world.log_text()
            phase = ("after the pass" if "WM_APP_WORKER_DONE" in text else
                     "extraction or component updates" if "Worker: extracting" in text else "download")
            world.kill_launcher()
            round_problems = after_kill_problems(world, archive_size)
            if (client / ".launcher_installed").exists():
                damage = tree_problems(world.install, files)
                if damage:
                    round_problems.append("marked installed but " + ", ".join(damage[:3]))

            # The next start finishes what the kill cut.
            world.start_launcher()
            if not world.wait_log(r"WM_APP_WORKER_DONE: success=1", 180):
                round_problems.append("the next start did not finish the installation")
            world.kill_launcher()
            damage = tree_problems(world.install, files)
            if damage:
                round_problems.append("after the next start: " + ", ".join(damage[:3]))
            elif not (client / ".launcher_installed").exists():
                round_problems.append("after the next start: whole but not marked installed")

            if round_problems:
                failures.append("round %d (killed at %.2f s, %s): %s" % (round_no, moment, phase,
                                                                          "; ".join(round_problems)))
                log("round %d: killed at %.2f s (%s): INCONSISTENT" % (round_no, moment, phase))
            else:
                log("round %d: killed at %.2f s (%s): consistent" % (round_no, moment, phase))

        if update_rounds:
            # One undisturbed update pass over the whole installation: how long it lasts, and the
            # client folder it leaves, which every cut pass must come back to on the next start.
            if not start_installed(world):
                raise SystemExit("the installed client did not start; its log:\n" + world.log_text())
            pressed = run_update_pass(world, 30)
            if pressed is None or not world.wait_log(r"PeriodicUpdatePass: done", 180):
                raise SystemExit("the undisturbed update pass did not run; its log:\n" + world.log_text())
            pass_span = time.monotonic() - pressed
            world.kill_launcher()
            reference = tree_snapshot(client)
            log("undisturbed update pass: %.2f s, %d files in the client folder" % (pass_span, len(reference)))

        for round_no in range(install_rounds + 1, ROUNDS + 1):
            round_problems = []
            moment = 0.0
            phase = "update pass"
            if not start_installed(world):
                round_problems.append("the installed client did not start")
            else:
                pressed = run_update_pass(world, 30)
                if pressed is None:
                    round_problems.append("the update pass did not start")
                else:
                    moment = rng.uniform(0.0, pass_span * 1.1)
                    time.sleep(max(0.0, pressed + moment - time.monotonic()))
                    text = world.log_text()
                    phase = ("after the update pass" if "PeriodicUpdatePass: done" in text else
                             "addon updates" if "RunThirdPartyAddonUpdates: '" in text else "HermesProxy update")
            world.kill_launcher()
            round_problems += after_kill_problems(world, archive_size)

            # The next start's own pass puts back whatever the cut pass took away.
            if not start_installed(world):
                round_problems.append("the next start did not finish its pass")
            world.kill_launcher()
            damage = snapshot_problems(client, reference)
            if damage:
                round_problems.append("after the next start: " + ", ".join(damage[:3]))
            elif not (client / ".launcher_installed").exists():
                round_problems.append("after the next start: whole but not marked installed")

            if round_problems:
                failures.append("round %d (killed at %.2f s, %s): %s" % (round_no, moment, phase,
                                                                          "; ".join(round_problems)))
                log("round %d: killed at %.2f s (%s): INCONSISTENT" % (round_no, moment, phase))
            else:
                log("round %d: killed at %.2f s (%s): consistent" % (round_no, moment, phase))
    finally:
        world.stop()

    for failure in failures:
        log(failure)
    log("%d kills, %d consistent" % (ROUNDS, ROUNDS - len(failures)))
    return 1 if failures else 0

if __name__ == "__main__":
    sys.exit(main())

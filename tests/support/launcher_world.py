"""What the Python tests that run the real launcher share: a private Xvfb screen and a home of its own."""
import os
import signal
import subprocess


def start_xvfb(children, size="1280x800x24"):
    """Starts Xvfb on a free display, adds its process to `children` and returns ":<number>";
    None when it did not start. Xvfb writes the number and a line break once it accepts clients.
    -noreset: without it the server resets each time its last client leaves (a screenshot taken
    before the launcher starts), and a client that connects during that reset is turned away."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", size, "-nolisten", "tcp",
                             "-noreset"],
                            pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
    os.close(write_fd)
    children.append(xvfb)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_fd, 32)
        if not chunk:
            break
        number += chunk
    os.close(read_fd)
    number = number.decode().strip()
    return ":" + number if number else None


def home_env(home, base=None):
    """The environment of a launcher whose home and XDG folders are all below `home`."""
    env = dict(os.environ if base is None else base)
    env.update({
        "HOME": str(home),
        "XDG_DATA_HOME": str(home / ".local/share"),
        "XDG_CONFIG_HOME": str(home / ".config"),
        "XDG_CACHE_HOME": str(home / ".cache"),
        "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
    })
    env.pop("GTK_USE_PORTAL", None)
    return env


def stop_all(launcher, children):
    """Ends the launcher with everything it started, then the helpers in `children`, newest first."""
    if launcher and launcher.poll() is None:
        os.killpg(launcher.pid, signal.SIGKILL)
    for child in reversed(children):
        if child.poll() is None:
            child.kill()
            child.wait()

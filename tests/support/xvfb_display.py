"""A private Xvfb screen for the Python tests that run the real launcher."""
import os
import subprocess


def start_xvfb(children, size="1280x800x24"):
    """Starts Xvfb on a free display, adds its process to `children` and returns ":<number>";
    None when it did not start. Xvfb writes the number and a line break once it accepts clients."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", size, "-nolisten", "tcp"],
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

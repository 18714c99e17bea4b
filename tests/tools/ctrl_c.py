# lpcsim run --interactive on a pseudo-terminal, as at a keyboard: types Ctrl-C while it runs and
# tells how the terminal was left. Usage: ctrl_c.py LPCSIM IMAGE
import os, pty, select, sys, termios, time

lpcsim, image = sys.argv[1], sys.argv[2]
pid, fd = pty.fork()
if pid == 0:
    os.execv(lpcsim, [lpcsim, "run", image, "--interactive"])

out = b""
def read_for(seconds, until=None):
    global out
    end = time.time() + seconds
    while time.time() < end:
        r, _, _ = select.select([fd], [], [], 0.1)
        if r:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                return False
            if not chunk:
                return False
            out += chunk
            if until and until in out:
                return True
    return False

before = termios.tcgetattr(fd)
read_for(30, b"Key in and echo.")
during = termios.tcgetattr(fd)
lflag_during = during[3]
if not (lflag_during & termios.ECHO) and not (lflag_during & termios.ICANON):
    print("raw while running")
os.write(fd, b"\x03")
while read_for(1):
    pass
_, status = os.waitpid(pid, 0)
read_for(0.5)
after = termios.tcgetattr(fd)
if after[3] & termios.ECHO and after[3] & termios.ICANON:
    print("echo and line editing back")
print("exit", os.WEXITSTATUS(status) if os.WIFEXITED(status) else -os.WTERMSIG(status))
sys.stdout.write(out.decode(errors="replace"))

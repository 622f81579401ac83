# Holds a lock file as another Qt program holds it (its pid, program and host written in it, and
# an flock on it) until killed; writes the ready file once it holds it.
# lock_holder.py <lock file> <ready file>
import fcntl
import os
import socket
import sys
import time

path, ready = sys.argv[1], sys.argv[2]
fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o644)
program = os.path.basename(os.path.realpath("/proc/self/exe"))
os.write(fd, f"{os.getpid()}\n{program}\n{socket.gethostname()}\n".encode())
fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
with open(ready, "w") as f:
    f.write("held\n")
while True:
    # A live holder keeps its lock younger than the age at which Qt takes a lock over.
    os.utime(path)
    time.sleep(5)

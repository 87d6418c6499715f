"""A small ext4 file system on a loop device, for tests and benchmarks run as root: made in an
image file, mounted with the options asked for, cut off as by a power failure (the
EXT4_IOC_SHUTDOWN ioctl without a journal flush), and mounted again. Loop devices are shared
by the whole machine, so the image is set up and taken down under one cross-process lock, held
while it is mounted; every mount and loop device is taken down even when the user fails.

    with Ext4Image(workdir, "noauto_da_alloc") as fs:
        ... write below fs.mnt ...
        fs.power_cut()
        fs.remount()

cut_after_writing() runs that for a writer of a tree over an old one and tells, for each name,
whether it holds its old bytes, its new ones, nothing, or anything else.
"""
import ctypes
import fcntl
import os
import shutil
import struct
import subprocess

# _IOR('X', 125, __u32) and its flag that drops the journal's last transactions.
EXT4_IOC_SHUTDOWN = 0x8004587D
EXT4_GOING_FLAGS_NOLOGFLUSH = 2
LOCK_PATH = "/tmp/varnok-loop-devices.lock"

_libc = ctypes.CDLL(None, use_errno=True)


def why_not():
    """The reason an image cannot be used here, or None."""
    if os.geteuid() != 0:
        return "needs root to attach and mount a loop device"
    for tool in ("mkfs.ext4", "losetup", "mount", "umount"):
        if not shutil.which(tool):
            return "%s is not installed" % tool
    if not os.path.exists("/dev/loop-control"):
        return "no loop devices"
    return None


def syncfs(path):
    """One syncfs of the file system holding `path`."""
    fd = os.open(path, os.O_RDONLY)
    try:
        if _libc.syncfs(fd) != 0:
            e = ctypes.get_errno()
            raise OSError(e, os.strerror(e))
    finally:
        os.close(fd)


def lay_down(root, files):
    """Writes {relative name: bytes} below `root` and syncs the file system, so that what
    follows starts from a tree already on the disk."""
    for n, data in files.items():
        p = os.path.join(root, n)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)
    syncfs(root)


def _run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True, timeout=60).stdout


class Ext4Image:
    def __init__(self, workdir, options="", size_mb=64):
        self.image = os.path.join(workdir, "ext4.img")
        self.mnt = os.path.join(workdir, "mnt")
        self.options = options
        self.size_mb = size_mb
        self.device = None
        self.mounted = False
        self._lock = None

    def __enter__(self):
        os.makedirs(self.mnt, exist_ok=True)
        with open(self.image, "wb") as f:
            f.truncate(self.size_mb << 20)
        _run("mkfs.ext4", "-q", "-F", "-b", "4096", "-E", "lazy_itable_init=0,lazy_journal_init=0",
             self.image)
        self._lock = open(LOCK_PATH, "a")
        fcntl.flock(self._lock, fcntl.LOCK_EX)
        try:
            self.device = _run("losetup", "--find", "--show", self.image).strip()
            self.mount()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def mount(self):
        args = ["mount", "-t", "ext4"]
        if self.options:
            args += ["-o", self.options]
        _run(*args, self.device, self.mnt)
        self.mounted = True

    def unmount(self):
        if self.mounted:
            _run("umount", self.mnt)
            self.mounted = False

    def power_cut(self):
        """Stops the file system at once: what it had not written to the device is lost, and
        so are the journal's transactions not yet on it."""
        fd = os.open(self.mnt, os.O_RDONLY)
        try:
            fcntl.ioctl(fd, EXT4_IOC_SHUTDOWN, struct.pack("I", EXT4_GOING_FLAGS_NOLOGFLUSH))
        finally:
            os.close(fd)

    def remount(self):
        """Unmounts and mounts again, which replays the journal as a boot after the cut. The
        image goes onto a new loop device first: a mount namespace another process made while
        the file system was mounted (unshare -m) holds a copy of the mount, keeping the shut
        down file system alive on the old device, and a mount there would get it back."""
        self.unmount()
        _run("losetup", "-d", self.device)
        self.device = None
        self.device = _run("losetup", "--find", "--show", self.image).strip()
        self.mount()

    def close(self):
        try:
            if self.mounted:
                subprocess.run(["umount", self.mnt], capture_output=True, timeout=60)
                if os.path.ismount(self.mnt):
                    subprocess.run(["umount", "-l", self.mnt], capture_output=True, timeout=60)
                self.mounted = False
            if self.device:
                subprocess.run(["losetup", "-d", self.device], capture_output=True, timeout=60)
                self.device = None
        finally:
            if self._lock:
                self._lock.close()
                self._lock = None
            if os.path.exists(self.image):
                os.remove(self.image)


def another_fsync(root):
    """An fsync of an unrelated file, as another process makes one: it commits the journal's
    running transaction, whatever else is in it."""
    fd = os.open(os.path.join(root, "witness"), os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        os.write(fd, b"x")
        os.fsync(fd)
    finally:
        os.close(fd)


def outcomes(dest, old, new):
    """Counts of names holding their old bytes, their new ones, nothing (a made name), and the
    names holding anything else."""
    counts = {"old": 0, "new": 0, "absent": 0}
    bad = []
    for n, data in new.items():
        p = os.path.join(dest, n)
        if not os.path.lexists(p):
            if n in old:
                bad.append((n, "gone"))
            else:
                counts["absent"] += 1
            continue
        with open(p, "rb") as f:
            got = f.read()
        if got == data:
            counts["new"] += 1
        elif n in old and got == old[n]:
            counts["old"] += 1
        else:
            bad.append((n, len(got)))
    return counts, bad

def cut_after_writing(workdir, options, commit, old, new, write):
    """On a fresh image mounted with `options`: lays the tree `old` ({name: bytes}) down in
    <mnt>/tree, runs write(that folder) to write the tree `new` over it, cuts the power (after
    another file's fsync, which commits the journal, when `commit`), mounts again and returns
    outcomes() of the tree read back."""
    with Ext4Image(workdir, options) as fs:
        dest = os.path.join(fs.mnt, "tree")
        lay_down(dest, old)
        write(dest)
        if commit:
            another_fsync(fs.mnt)
        fs.power_cut()
        fs.remount()
        return outcomes(dest, old, new)

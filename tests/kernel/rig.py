#!/usr/bin/env python3
"""Runs one command as root in a QEMU guest with a real Linux kernel.

The guest sees the host's root read-only and the given folders read-write,
each at its host path, so programs built on the host run in it unchanged.
With --bench, every port of the bench is presented on the guest's xhci
through `krvbench serve` as a USB device the real kernel drivers bind to;
`krvbench plug/unplug/fault BENCH` act on those devices while the command
runs: on the host as they are, in the guest through $KRVBENCH (a relay to
the host's krvbench; the bench folder itself is read-only to the guest).

Exit status: the command's; 124 the guest or the command overran its time;
125 the rig itself failed (no QEMU, no guest, the bench server did not
start); 126 the guest's system disk was written (an allocated range of its
image or a byte in one changed), whatever the command's own end.
"""
import argparse
import ctypes
import errno
import hashlib
import json
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RIG_FAILED = 125
TIMED_OUT = 124
SYSTEM_DISK_WRITTEN = 126
# QEMU's xhci has at most 15 ports of each kind; its usb-hub has 8 ports and
# runs at full speed only.
XHCI_PORTS = 15
HUB_PORTS = 8
SYSTEM_DISK_MB = 64
PR_SET_PDEATHSIG = 1


class RigError(Exception):
    pass


def log(msg):
    print(f"kernel-rig: {msg}", file=sys.stderr, flush=True)


def die_with_parent():
    """Run in a child before exec: the kernel ends it when the harness dies,
    so a harness killed by a time-out leaves no guest or server behind."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def deadline_wait(pred, seconds, what, poll=0.05):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = pred()
        if value:
            return value
        time.sleep(poll)
    raise TimeoutError(what)


def setup_guest():
    """The kernel and initramfs folder (built once, then cached)."""
    out = subprocess.run([os.path.join(HERE, "setup-guest.sh")], stdout=subprocess.PIPE, text=True)
    if out.returncode != 0 or not out.stdout.strip():
        raise RigError("the guest could not be prepared (setup-guest.sh failed)")
    return out.stdout.strip().splitlines()[-1]


def parse_ports(path):
    ports = []
    with open(path) as f:
        for line in f:
            fields = dict(item.split("=", 1) for item in line.split() if "=" in item)
            if "port" in fields and "socket" in fields:
                ports.append(fields)
    return ports


def place_ports(ports):
    """Where each bench port goes on QEMU's USB tree.

    Returns (hubs, placements, notes): the usb-hub devices to create as
    (id, bus, port) and per bench port (bus, port path). A location QEMU
    cannot present (a fast device behind a hub, a port number beyond what
    QEMU has, a connector taken) moves to the next free root port of its
    controller, with a note. The host numbers an xHCI's USB 3 root ports after
    its USB 2 ones, so a SuperSpeed device at root port 16..30 is on QEMU's
    port 1..15.
    """
    hubs = {}
    used = {}
    placements = {}
    notes = []
    pending = []
    for p in ports:
        loc = p.get("location", "")
        ctrl, _, path = loc.partition("-")
        ctrl = int(ctrl) if ctrl.isdigit() else 0
        parts = [int(x) for x in path.split(".") if x.isdigit()] if path else []
        if len(parts) == 1 and p.get("speed") == "super" and XHCI_PORTS < parts[0] <= 2 * XHCI_PORTS:
            # The host numbers the xHCI's USB 3 ports after its USB 2 ones;
            # QEMU's port N is the connector behind both port N and 15+N.
            parts = [parts[0] - XHCI_PORTS]
        fits = parts and parts[0] <= XHCI_PORTS and all(x <= HUB_PORTS for x in parts[1:])
        if fits and len(parts) == 1 and parts[0] in used.get(ctrl, set()):
            notes.append(f"port {p['port']}: QEMU's port {parts[0]} is taken ({loc}); presented on a root port")
            pending.append((p, ctrl))
            continue
        if len(parts) > 1 and p.get("speed") != "full":
            notes.append(f"port {p['port']}: a {p.get('speed')}-speed device cannot sit behind QEMU's "
                         f"full-speed hub ({loc}); presented on a root port")
            fits = False
        elif parts and not fits:
            notes.append(f"port {p['port']}: QEMU has no port {loc}; presented on a root port")
        if fits:
            for depth in range(1, len(parts)):
                hub_path = ".".join(str(x) for x in parts[:depth])
                hubs.setdefault((ctrl, hub_path), f"hub{ctrl}_{hub_path.replace('.', '_')}")
            placements[p["port"]] = (ctrl, ".".join(str(x) for x in parts))
            used.setdefault(ctrl, set()).add(parts[0])
        else:
            pending.append((p, ctrl))
    for p, ctrl in pending:
        taken = used.setdefault(ctrl, set())
        free = next((n for n in range(1, XHCI_PORTS + 1) if n not in taken), None)
        if free is None:
            raise RigError(f"port {p['port']}: no free root port left on QEMU's controller {ctrl}")
        taken.add(free)
        placements[p["port"]] = (ctrl, str(free))
    return [(hid, ctrl, path) for (ctrl, path), hid in sorted(hubs.items())], placements, notes


class Qmp:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(5)
        self.sock.connect(path)
        self.buf = b""
        self._read()
        self.command("qmp_capabilities")

    def _read(self):
        while b"\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RigError("QMP closed")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return json.loads(line)

    def command(self, name, **args):
        self.sock.sendall(json.dumps({"execute": name, "arguments": args}).encode() + b"\n")
        while True:
            reply = self._read()
            if "return" in reply or "error" in reply:
                return reply


RELAYED_VERBS = {"plug", "unplug", "power-cycle", "fault", "log", "show"}


class Relay:
    """Runs the krvbench requests the guest leaves in the control share.

    File locks do not cross QEMU's 9p share, so krvbench in the guest would
    not see that the server owns the bench; the guest's krvbench-relay.sh
    asks here instead, and the host's krvbench hands the change to the
    owner through the inbox as it does for any other caller.
    """

    def __init__(self, folder, krvbench, log_path):
        self.folder = folder
        self.krvbench = krvbench
        self.log = open(log_path, "w")
        os.makedirs(folder, exist_ok=True)
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while not self.stopping.wait(0.05):
            for name in sorted(os.listdir(self.folder)):
                if name.endswith(".req") and not os.path.exists(os.path.join(self.folder, name[:-4] + ".rc")):
                    self.answer(name[:-4])

    def answer(self, rid):
        base = os.path.join(self.folder, rid)
        with open(base + ".req") as f:
            args = f.read().split("\n")[:-1]
        if not args or args[0] not in RELAYED_VERBS or not self.krvbench:
            out, rc = f"krvbench-relay: not relayed: {' '.join(args)}\n", 2
        else:
            try:
                run = subprocess.run([self.krvbench] + args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True, timeout=60)
                out, rc = run.stdout, run.returncode
            except subprocess.TimeoutExpired:
                out, rc = "krvbench-relay: krvbench did not end within 60 s\n", 1
        self.log.write(f"$ krvbench {shlex.join(args)}\n{out}-> {rc}\n")
        self.log.flush()
        with open(base + ".out", "w") as f:
            f.write(out)
        with open(base + ".rc.tmp", "w") as f:
            f.write(f"{rc}\n")
        os.rename(base + ".rc.tmp", base + ".rc")

    def stop(self):
        self.stopping.set()
        self.thread.join(5)
        self.log.close()


class Rig:
    def __init__(self, opts):
        self.opts = opts
        self.tmp = tempfile.mkdtemp(prefix="krv-rig-")
        self.ctl = os.path.join(self.tmp, "ctl")
        os.mkdir(self.ctl)
        self.artifacts = os.path.abspath(opts.artifacts) if opts.artifacts else os.path.join(self.tmp, "artifacts")
        os.makedirs(self.artifacts, exist_ok=True)
        self.serve = None
        self.qemu = None
        self.relay = None
        self.ports = []

    # -- bench ---------------------------------------------------------------
    def start_serve(self):
        bench = os.path.abspath(self.opts.bench)
        sockdir = os.path.join(self.tmp, "usb")
        os.mkdir(sockdir)
        krvbench = self.opts.krvbench or shutil.which("krvbench")
        if not krvbench or not os.access(krvbench, os.X_OK):
            raise RigError("krvbench not found (give --krvbench)")
        self.serve_log = open(os.path.join(self.artifacts, "serve.log"), "w")
        self.serve = subprocess.Popen([krvbench, "serve", bench, sockdir], stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, text=True, start_new_session=True,
                                      preexec_fn=die_with_parent)
        ready = threading.Event()

        def drain():
            # Its output goes on after READY: read it all, or it would block.
            for line in self.serve.stdout:
                self.serve_log.write(line)
                self.serve_log.flush()
                if line.strip() == "READY":
                    ready.set()

        self.serve_drain = threading.Thread(target=drain, daemon=True)
        self.serve_drain.start()
        try:
            deadline_wait(lambda: ready.is_set() or self.serve.poll() is not None, self.opts.serve_timeout,
                          "")
        except TimeoutError:
            raise RigError(f"krvbench serve not READY within {self.opts.serve_timeout} s")
        if not ready.is_set():
            raise RigError(f"krvbench serve ended with {self.serve.returncode} before READY "
                           f"(see {self.artifacts}/serve.log)")
        self.ports = parse_ports(os.path.join(sockdir, "ports.txt"))
        shutil.copy(os.path.join(sockdir, "ports.txt"), os.path.join(self.artifacts, "ports.txt"))

    def stop_serve(self):
        if not self.serve:
            return
        if self.serve.poll() is None:
            os.killpg(self.serve.pid, signal.SIGTERM)
            try:
                self.serve.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.serve.pid, signal.SIGKILL)
                self.serve.wait()
        self.serve_drain.join(5)
        self.serve_log.close()
        krvbench = self.opts.krvbench or shutil.which("krvbench")
        for p in self.ports:
            with open(os.path.join(self.artifacts, f"port-{p['port']}.log"), "w") as f:
                try:
                    subprocess.run([krvbench, "log", self.opts.bench, p["port"]], stdout=f,
                                   stderr=subprocess.STDOUT, timeout=60)
                except subprocess.TimeoutExpired:
                    f.write("kernel-rig: krvbench log did not end within 60 s\n")

    # -- guest ---------------------------------------------------------------
    def write_control(self, argv):
        # The bench folder is read-only to the guest: its changes go through
        # the relay, never straight into the files the server owns.
        shares = [(os.path.abspath(d), "rw") for d in self.opts.rw]
        shares += [(os.path.abspath(d), "ro") for d in self.opts.ro]
        # The guest mounts folders of its own over the host root's /tmp and
        # /run: a checkout there (a clone made with mktemp) would vanish from
        # the guest's view, the rig's own scripts with it.
        tree = os.path.dirname(os.path.dirname(HERE))
        if any(tree == m or tree.startswith(m + "/") for m in ("/tmp", "/run")):
            shares.append((tree, "ro"))
        if self.opts.bench:
            shares.append((os.path.abspath(self.opts.bench), "ro"))
        shares = sorted(dict(shares).items(), key=lambda s: (s[0].count("/"), s[0]))
        for d, _ in shares:
            if any(c.isspace() for c in d):
                raise RigError(f"a shared folder's path may hold no blanks: {d}")
            if not os.path.isdir(d):
                raise RigError(f"no such folder: {d}")
        self.shares = shares
        with open(os.path.join(self.ctl, "mounts"), "w") as f:
            for i, (d, mode) in enumerate(shares):
                f.write(f"sh{i} {d} {mode}\n")
        lines = ["set -e", f"export KRVBENCH={shlex.quote(os.path.join(HERE, 'krvbench-relay.sh'))}"]
        for item in self.opts.env:
            key, _, value = item.partition("=")
            lines.append(f"export {key}={shlex.quote(value)}")
        cwd = os.path.abspath(self.opts.cwd or os.getcwd())
        lines.append(f"cd {shlex.quote(cwd)}")
        lines.append("set +e")
        lines.append("exec " + " ".join(shlex.quote(a) for a in argv))
        with open(os.path.join(self.ctl, "cmd"), "w") as f:
            f.write("\n".join(lines) + "\n")

    def make_system_disk(self):
        self.sysdisk = os.path.join(self.tmp, "system-disk.img")
        with open(self.sysdisk, "wb") as f:
            f.truncate(SYSTEM_DISK_MB << 20)
        subprocess.run(["sfdisk", "-q", self.sysdisk], input="label: dos\n,,L\n", text=True, check=True,
                       stdout=subprocess.DEVNULL)
        self.sysdisk_hash = self.hash_allocated(self.sysdisk)

    @staticmethod
    def hash_allocated(path):
        """A hash of the image's allocated ranges, each with its place.

        The image is sparse: a write of zeros into a hole leaves its bytes as
        they were but allocates the range, so the ranges count as well as
        their bytes."""
        h = hashlib.sha256()
        fd = os.open(path, os.O_RDONLY)
        try:
            size = os.fstat(fd).st_size
            pos = 0
            while pos < size:
                try:
                    start = os.lseek(fd, pos, os.SEEK_DATA)
                except OSError as e:
                    if e.errno == errno.ENXIO:  # nothing allocated past pos
                        break
                    raise
                end = os.lseek(fd, start, os.SEEK_HOLE)
                h.update(f"{start}-{end}\n".encode())
                os.lseek(fd, start, os.SEEK_SET)
                left = end - start
                while left > 0:
                    chunk = os.read(fd, min(left, 1 << 20))
                    if not chunk:
                        break
                    h.update(chunk)
                    left -= len(chunk)
                pos = end
        finally:
            os.close(fd)
        return h.hexdigest()

    def qemu_command(self, guest):
        qemu = shutil.which("qemu-system-x86_64")
        if not qemu:
            raise RigError("qemu-system-x86_64 is not installed: the kernel rig cannot run")
        self.qmp_path = os.path.join(self.tmp, "qmp.sock")
        self.console = os.path.join(self.artifacts, "console.log")
        append = "console=ttyS1 loglevel=7 panic=-1 lpj=10000000 mitigations=off no_timer_check"
        if self.opts.udev:
            append += " rig.udev=1"
        cmd = [qemu, "-machine", "q35", "-accel", "tcg", "-cpu", "max", "-smp", "1", "-m", str(self.opts.memory),
               "-nic", "none", "-display", "none", "-no-reboot", "-nodefaults",
               "-kernel", os.path.join(guest, "vmlinux"), "-initrd", os.path.join(guest, "initramfs.cpio.gz"),
               "-append", append,
               "-chardev", f"file,id=con,path={self.console}", "-serial", "chardev:con",
               "-chardev", f"file,id=klog,path={os.path.join(self.artifacts, 'dmesg.txt')}",
               "-serial", "chardev:klog",
               "-qmp", f"unix:{self.qmp_path},server=on,wait=off", "-monitor", "none",
               "-drive", f"if=none,id=sys,file={self.sysdisk},format=raw",
               "-device", "nvme,serial=RIGSYSTEM0,drive=sys",
               "-virtfs", "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap",
               "-virtfs", f"local,path={self.ctl},mount_tag=rigctl,security_model=none,multidevs=remap"]
        for i, (d, mode) in enumerate(self.shares):
            ro = ",readonly=on" if mode == "ro" else ""
            cmd += ["-virtfs", f"local,path={d},mount_tag=sh{i},security_model=none,multidevs=remap{ro}"]
        hubs, placements, notes = place_ports(self.ports)
        for n in notes:
            log(n)
        with open(os.path.join(self.artifacts, "placement.txt"), "w") as f:
            for n in notes:
                f.write(n + "\n")
            # The bench's ports by number, the USB disk ("usbdisk") after them.
            for port, (ctrl, path) in sorted(placements.items(),
                                             key=lambda kv: (not kv[0].isdigit(), int(kv[0]) if kv[0].isdigit() else 0)):
                f.write(f"port={port} xhci={ctrl} usb-port={path}\n")
        ctrls = sorted({c for c, _ in placements.values()} | {0})
        for c in ctrls:
            cmd += ["-device", f"qemu-xhci,id=xhci{c},p2={XHCI_PORTS},p3={XHCI_PORTS}"]
        for hid, ctrl, path in hubs:
            cmd += ["-device", f"usb-hub,id={hid},bus=xhci{ctrl}.0,port={path}"]
        for p in self.ports:
            ctrl, path = placements[p["port"]]
            n = p["port"]
            cmd += ["-chardev", f"socket,id=ur{n},path={p['socket']},reconnect=1",
                    "-device", f"usb-redir,id=redir{n},chardev=ur{n},bus=xhci{ctrl}.0,port={path}"]
        return cmd

    def run(self, argv):
        started = time.monotonic()
        guest = setup_guest()
        with open(os.path.join(guest, "kernel-version")) as f:
            kernel = f.read().strip()
        self.make_system_disk()
        self.write_control(argv)
        if self.opts.bench:
            self.start_serve()
        self.relay = Relay(os.path.join(self.ctl, "requests"), self.krvbench_path(),
                           os.path.join(self.artifacts, "relay.log"))
        cmd = self.qemu_command(guest)
        with open(os.path.join(self.artifacts, "qemu-command.txt"), "w") as f:
            f.write(shlex.join(cmd) + "\n")
        self.qemu_err = open(os.path.join(self.artifacts, "qemu.log"), "w")
        open(self.console, "w").close()
        self.qemu = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=self.qemu_err,
                                     stderr=subprocess.STDOUT, start_new_session=True,
                                     preexec_fn=die_with_parent)
        rc = self.follow_console(started)
        log(f"kernel {kernel}; guest booted in {self.boot_s:.1f} s, command ended with {rc}")
        with open(os.path.join(self.artifacts, "summary.txt"), "w") as f:
            f.write(f"kernel={kernel}\nexit={rc}\nboot_s={self.boot_s:.2f}\n"
                    f"total_s={time.monotonic() - started:.2f}\n")
        return rc

    def follow_console(self, started):
        """Prints the command's output as it comes; returns its exit code."""
        self.boot_s = 0.0
        ready = False
        pos = 0
        partial = ""
        boot_end = time.monotonic() + self.opts.boot_timeout
        cmd_end = None
        while True:
            # Asked before the read: whatever the guest wrote before QEMU
            # ended is then in the file, so the read below still sees the
            # marker of a command that ended just before the guest did.
            ended = self.qemu.poll() is not None
            with open(self.console, "rb") as f:
                f.seek(pos)
                data = f.read()
            pos += len(data)
            partial += data.decode(errors="replace").replace("\r", "")
            *lines, partial = partial.split("\n")
            if ended and partial:
                # Nothing more will come: an unended last line is whole.
                lines.append(partial)
                partial = ""
            for line in lines:
                if line.startswith("RIG-READY"):
                    ready = True
                    self.boot_s = time.monotonic() - started
                    cmd_end = time.monotonic() + self.opts.timeout
                elif re.search(r"RIG-EXIT rc=-?\d+$", line):
                    # Output that did not end its last line shares it with the marker.
                    text, _, code = line.rpartition("RIG-EXIT rc=")
                    if text:
                        print(text, flush=True)
                    self.wait_qemu()
                    return int(code)
                elif ready:
                    print(line, flush=True)
                elif line.startswith("RIG: "):
                    log(line[5:])
            if ended:
                raise RigError(f"QEMU ended ({self.qemu.returncode}) before the command finished; "
                               f"see {self.artifacts}/qemu.log and console.log")
            now = time.monotonic()
            if not ready and now > boot_end:
                raise TimeoutError(f"the guest did not boot within {self.opts.boot_timeout} s")
            if ready and now > cmd_end:
                raise TimeoutError(f"the command did not end within {self.opts.timeout} s")
            time.sleep(0.05)

    def wait_qemu(self):
        try:
            self.qemu.wait(20)
        except subprocess.TimeoutExpired:
            log("the guest did not power off; stopped")
            self.kill_qemu()

    def kill_qemu(self):
        if self.qemu and self.qemu.poll() is None:
            try:
                os.killpg(self.qemu.pid, signal.SIGTERM)
                self.qemu.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.qemu.pid, signal.SIGKILL)
                self.qemu.wait()

    def check_system_disk(self):
        """Compares the system disk with its state before the guest started;
        the guest is stopped first, so a write still on its way counts too."""
        if not getattr(self, "sysdisk_hash", None):
            return True
        self.kill_qemu()
        if self.hash_allocated(self.sysdisk) != self.sysdisk_hash:
            log("the guest's system disk was written")
            return False
        return True

    def krvbench_path(self):
        return self.opts.krvbench or shutil.which("krvbench")

    def cleanup(self, rc):
        self.kill_qemu()
        if self.relay:
            self.relay.stop()
        self.stop_serve()
        if not self.opts.artifacts and rc not in (0, None):
            # Without a folder of its own a failed run keeps its artifacts.
            shutil.rmtree(self.ctl, ignore_errors=True)
            for name in ("system-disk.img", "qmp.sock"):
                try:
                    os.remove(os.path.join(self.tmp, name))
                except OSError:
                    pass
            log(f"artifacts kept in {self.artifacts}")
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)


def parse_args(args):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bench", help="bench folder whose ports the guest gets as USB devices")
    ap.add_argument("--krvbench", help="the krvbench program (default: from PATH)")
    ap.add_argument("--rw", action="append", default=[], help="a folder the guest may write (repeatable)")
    ap.add_argument("--ro", action="append", default=[], help="a folder the guest may read (repeatable)")
    ap.add_argument("--cwd", help="folder the command starts in (default: the current one)")
    ap.add_argument("--env", action="append", default=[], help="NAME=VALUE for the command (repeatable)")
    ap.add_argument("--udev", action="store_true", help="start udevd in the guest")
    ap.add_argument("--artifacts", help="folder for console, dmesg, QEMU and bench logs (kept)")
    ap.add_argument("--timeout", type=float, default=600, help="seconds the command may take")
    # A boot takes 5 to 14 s under TCG on a quiet machine; a loaded one takes several times that.
    ap.add_argument("--boot-timeout", type=float, default=300, help="seconds the guest may take to boot")
    ap.add_argument("--serve-timeout", type=float, default=30, help="seconds krvbench serve may take")
    ap.add_argument("--memory", type=int, default=512, help="the guest's memory in MiB")
    ap.add_argument("command", nargs=argparse.REMAINDER)
    opts = ap.parse_args(args)
    if opts.command and opts.command[0] == "--":
        opts.command = opts.command[1:]
    if not opts.command:
        ap.error("no command given")
    return opts


def main(args):
    opts = parse_args(args)
    rig = Rig(opts)
    rc = RIG_FAILED
    try:
        try:
            rc = rig.run(opts.command)
        except TimeoutError as e:
            log(f"{e}; the guest was stopped (artifacts in {rig.artifacts})")
            rc = TIMED_OUT
        # Checked whatever the command's end, an overrun included.
        if not rig.check_system_disk():
            rc = SYSTEM_DISK_WRITTEN
    except (RigError, OSError, subprocess.SubprocessError) as e:
        log(str(e))
        rc = RIG_FAILED
    finally:
        rig.cleanup(rc)
    return rc


if __name__ == "__main__":
    for s in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, lambda *_: sys.exit(TIMED_OUT))
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""Benchmark of the suite against raw loopback transfers and rsync.

Run through bench/run.sh, which installs the tools and builds the release
programs first. Everything lives in one temporary directory (under /dev/shm
unless --dir says otherwise); every server listens on 127.0.0.1 only (the
suite's own servers listen on all IPv4 addresses, as they always do); every
process the benchmark starts is ended by its pid.

What one measurement times: from the moment the sending side is launched,
with the whole batch already in the outgoing directory and the receiving
side already listening, until every file has arrived and its source is gone.
Then (untimed) the receiving tree is checked file by file against checksums
made when the data was generated, and the outgoing tree must hold no file.
"""

import argparse
import hashlib
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

PROGRAMS = ("qx_trasko_srvs", "qx_trasko_clns", "qx_trasko_srv", "qx_trasko_cln")
CIPHER = "ECDHE-ECDSA-AES256-GCM-SHA384"
CURVE = "prime256v1"
SSH_CIPHER = "aes256-gcm@openssh.com"
SRV_NAME = "srv.zq.qarvenix"

# name, label, kind, transport
VARIANTS = [
    ("raw-tcp", "raw TCP (socat)", "peer", "plain"),
    ("raw-tls", "raw TLS 1.2 (socat)", "peer", "tls"),
    ("rsyncd", "rsync daemon", "peer", "plain"),
    ("rsync-ssh", "rsync over ssh", "peer", "tls"),
    ("floor", "protocol floor", "floor", "plain"),
    ("floor-bk", "protocol floor+backup", "floor", "plain"),
    ("svc-tcp", "srvs+clns TCP", "suite", "plain"),
    ("svc-tls", "srvs+clns TLS", "suite", "tls"),
    ("sa-tcp", "srv+cln TCP", "suite", "plain"),
    ("sa-tls", "srv+cln TLS", "suite", "tls"),
]
VARIANT_BY_NAME = {v[0]: v for v in VARIANTS}
# A variant run with the programs of the --before build is named
# <variant>@before; the suite's variants and the protocol floor have one.
BEFORE = "@before"


def base_variant(name):
    return name.split("@")[0]


def variant_of(name):
    return VARIANT_BY_NAME[base_variant(name)]
# For each suite variant: the raw figure and the peer figure it is compared with.
BASELINES = {"plain": ("raw-tcp", "rsyncd"), "tls": ("raw-tls", "rsync-ssh")}
# For each suite variant: the protocol floor of its kind (bench/qx_protocol_floor.cpp).
# The service client backs up every file; the benchmark runs the standalone
# client without a backup directory.
FLOORS = {"svc-tcp": "floor-bk", "svc-tls": "floor-bk", "sa-tcp": "floor", "sa-tls": "floor"}


class BenchError(Exception):
    pass


def log(msg):
    print(msg, flush=True)


# --------------------------------------------------------------------------
# Processes: started in sessions of their own under GNU time (peak resident
# memory), ended by pid.
# --------------------------------------------------------------------------

class Proc:
    """A process started in a session of its own under GNU time, which
    reports its peak resident set (ru_maxrss of wait4: the process and every
    descendant it waited for). Signals go to the program itself, by pid."""
    live = {}
    seq = 0
    # While set (--strace-files), a process started with a role ("srv" or
    # "cln") runs under strace -f -c, its summary in this directory as
    # <role>.<seq>.
    strace_dir = None

    def __init__(self, argv, out=None, env=None, cwd=None, stdin=None, stdout=None, rss_dir=None,
                 role=None):
        self.argv = argv
        self.out_path = out
        Proc.seq += 1
        self.rss_path = os.path.join(rss_dir or Proc.rss_dir, "rss.%d" % Proc.seq)
        fout = open(out, "ab") if out else subprocess.DEVNULL
        wrap = []
        if role and Proc.strace_dir:
            wrap = ["strace", "-f", "-c", "-o",
                    os.path.join(Proc.strace_dir, "%s.%d" % (role, Proc.seq)), "--"]
        # Wrappers between GNU time and the program: signals go past them.
        self.levels = 1 + (1 if wrap else 0)
        self.t_start = time.monotonic()
        self.popen = subprocess.Popen(
            ["/usr/bin/time", "-f", "%M", "-o", self.rss_path] + wrap + argv,
            stdin=stdin if stdin is not None else subprocess.DEVNULL,
            stdout=stdout if stdout is not None else fout, stderr=fout,
            env=env, cwd=cwd, start_new_session=True)
        if out:
            fout.close()
        self.pid = self.popen.pid
        self._child = None
        self.rc = None
        self.maxrss_kib = None
        Proc.live[self.pid] = self

    def child(self, exec_wait=1.0):
        """The program's pid (GNU time's child, or its wrapper's child), once
        it has been exec'd."""
        if self._child:
            return self._child
        end = time.monotonic() + exec_wait
        pid, level = self.pid, 0
        while time.monotonic() < end and self.poll() is None:
            try:
                with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                    kids = f.read().split()
                if kids:
                    kid = int(kids[0])
                    if os.readlink("/proc/%d/exe" % kid) != os.readlink("/proc/%d/exe" % pid):
                        pid, level = kid, level + 1
                        if level == self.levels:
                            self._child = pid
                            return pid
                        continue
            except OSError:
                pass
            time.sleep(0.001)
        return None

    def poll(self):
        if self.rc is not None:
            return self.rc
        pid, status = os.waitpid(self.pid, os.WNOHANG)
        if pid == 0:
            return None
        self.rc = os.waitstatus_to_exitcode(status)
        self.popen.returncode = self.rc
        Proc.live.pop(self.pid, None)
        try:
            with open(self.rss_path) as f:
                lines = [ln for ln in f.read().split() if ln.isdigit()]
            self.maxrss_kib = int(lines[-1])
            os.remove(self.rss_path)
        except (OSError, IndexError):
            self.maxrss_kib = None
        # GNU time exits with the program's code, or 128 + signal.
        return self.rc

    def wait(self, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.poll() is not None:
                return self.rc
            time.sleep(0.002)
        raise BenchError("timeout waiting for %s" % " ".join(self.argv[:2]))

    def signal(self, sig):
        pid = self.child(exec_wait=0.2) or self.pid
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass

    def stop(self, timeout=60.0):
        """SIGTERM to the program, bounded wait, then SIGKILL."""
        if self.poll() is not None:
            return self.rc
        self.signal(signal.SIGTERM)
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.poll() is not None:
                return self.rc
            time.sleep(0.01)
        self.signal(signal.SIGKILL)
        return self.wait(10)

    def output(self):
        if not self.out_path or not os.path.exists(self.out_path):
            return ""
        with open(self.out_path, "rb") as f:
            return f.read()[-4000:].decode("utf-8", "replace")


class LockBusy(Exception):
    pass


def stop_all():
    for p in list(Proc.live.values()):
        try:
            p.stop(timeout=15)
        except Exception:
            pass


def listening(port):
    """True when a socket listens on the TCP port (read from /proc, no connect)."""
    want = ":%04X" % port
    for name in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(name) as f:
                next(f)
                for line in f:
                    parts = line.split()
                    if parts[1].endswith(want) and parts[3] == "0A":
                        return True
        except OSError:
            pass
    return False


def wait_listening(port, proc, timeout=30.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if listening(port):
            return
        if proc.poll() is not None:
            raise BenchError("%s ended before listening: %s" % (proc.argv[0], proc.output()))
        time.sleep(0.005)
    raise BenchError("%s does not listen on %d" % (proc.argv[0], port))


def free_ports(n):
    ports, socks = [], []
    while len(ports) < n:
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        socks.append(s)
        if port not in ports:
            ports.append(port)
    for s in socks:
        s.close()
    return ports


# --------------------------------------------------------------------------
# Data: generated once per workload into master/, copied into the outgoing
# directory before each measurement (untimed), checked after it.
# --------------------------------------------------------------------------

def tree_files(root):
    out = []
    for d, dirs, files in os.walk(root):
        for name in files:
            out.append(os.path.relpath(os.path.join(d, name), root))
    return out


def file_digest(path):
    h = hashlib.sha256()
    with open(path, "rb", buffering=0) as f:
        while True:
            b = f.read(1 << 20)
            if not b:
                break
            h.update(b)
    return h.hexdigest()


def tree_digest(root):
    """One digest over every regular file: sorted relative paths and contents."""
    h = hashlib.sha256()
    files = sorted(tree_files(root))
    for rel in files:
        h.update(rel.encode() + b"\0" + file_digest(os.path.join(root, rel)).encode() + b"\n")
    return h.hexdigest(), len(files)


def make_data(master, wl):
    if os.path.isdir(master):
        shutil.rmtree(master)
    os.makedirs(master)
    if wl["kind"] == "big":
        with open(os.path.join(master, "big.bin"), "wb") as f:
            left = wl["bytes"]
            while left:
                n = min(left, 16 << 20)
                f.write(os.urandom(n))
                left -= n
    else:
        per = wl["files"] // wl["dirs"]
        extra = wl["files"] - per * wl["dirs"]
        k = 0
        for d in range(wl["dirs"]):
            sub = os.path.join(master, "d%03d" % d)
            os.mkdir(sub)
            for _ in range(per + (1 if d < extra else 0)):
                with open(os.path.join(sub, "f%06d.bin" % k), "wb") as f:
                    f.write(os.urandom(wl["size"]))
                k += 1
    return tree_digest(master)


def has_files(root):
    for _d, _dirs, files in os.walk(root):
        if files:
            return True
    return False


# --------------------------------------------------------------------------
# The bench
# --------------------------------------------------------------------------

class Bench:
    def __init__(self, args):
        self.args = args
        self.src_root = os.path.abspath(args.source)
        self.build = os.path.abspath(args.build)
        self.before = os.path.abspath(args.before) if args.before else None
        # Which build's programs a measurement runs: "now" or "before".
        self.side = "now"
        self.tree_sets = {}
        self.tmp = tempfile.mkdtemp(prefix="qx_bench.", dir=args.dir)
        os.chmod(self.tmp, 0o755)
        self.ports = dict(zip(
            ("srvs", "srvs_ssl", "srv", "srv_ssl", "raw_tcp", "raw_tls", "rsyncd", "sshd", "floor"),
            free_ports(9)))
        self.results = {}  # (workload, variant) -> list of dicts per run
        self.made_run_sshd = False
        self.perf = None

    # ---- set-up -----------------------------------------------------------

    def setup(self):
        t = self.tmp
        log("temporary directory: %s" % t)
        keys = os.path.join(t, "keys")
        subprocess.run(["bash", os.path.join(self.src_root, "scripts/make_test_keys.sh"), keys],
                       check=True, stdout=subprocess.DEVNULL)
        self.keys = keys
        sides = [("now", self.build, "trees")]
        if self.before:
            sides.append(("before", self.before, "trees_before"))
        for side, build, under in sides:
            trees = {}
            for prog in PROGRAMS:
                tree = os.path.join(t, under, prog)
                subprocess.run(["cmake", "--install", build, "--prefix", tree, "--component", prog],
                               check=True, stdout=subprocess.DEVNULL)
                if not os.path.exists(os.path.join(tree, "bin", prog)):
                    raise BenchError("%s was not built in %s" % (prog, build))
                subprocess.run(["bash", os.path.join(self.src_root, "scripts/add_test_keys.sh"), tree, keys],
                               check=True, stdout=subprocess.DEVNULL)
                trees[prog] = tree
            self.tree_sets[side] = trees
        os.makedirs(os.path.join(t, "out"))
        Proc.rss_dir = os.path.join(t, "out")
        # OpenSSL configuration for socat: TLS 1.2 only, the suite's cipher and curve.
        self.openssl_conf = os.path.join(t, "openssl.cnf")
        with open(self.openssl_conf, "w") as f:
            f.write("openssl_conf = qx_init\n[qx_init]\nssl_conf = qx_ssl\n"
                    "[qx_ssl]\nsystem_default = qx_tls\n[qx_tls]\n"
                    "MinProtocol = TLSv1.2\nMaxProtocol = TLSv1.2\n"
                    "CipherString = %s\nGroups = P-256\n" % CIPHER)
        self.setup_rsyncd()
        self.setup_sshd()

    def setup_rsyncd(self):
        d = os.path.join(self.tmp, "rsyncd")
        os.makedirs(d)
        self.rsyncd_conf = os.path.join(d, "rsyncd.conf")
        with open(self.rsyncd_conf, "w") as f:
            f.write("address = 127.0.0.1\nport = %d\nuse chroot = no\n"
                    "pid file = %s/rsyncd.pid\nlock file = %s/rsyncd.lock\n"
                    "log file = %s/rsyncd.log\nsocket options = TCP_NODELAY\n"
                    "uid = root\ngid = root\n"
                    "[dst]\n\tpath = %s/run/dst\n\tread only = no\n"
                    % (self.ports["rsyncd"], d, d, d, self.tmp))

    def setup_sshd(self):
        d = os.path.join(self.tmp, "ssh")
        os.makedirs(d, mode=0o700)
        self.ssh_dir = d
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", d + "/host_key"], check=True)
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", d + "/user_key"], check=True)
        shutil.copy(d + "/user_key.pub", d + "/authorized_keys")
        with open(d + "/host_key.pub") as f:
            hostpub = " ".join(f.read().split()[:2])
        with open(d + "/known_hosts", "w") as f:
            f.write("[127.0.0.1]:%d %s\n" % (self.ports["sshd"], hostpub))
        self.sshd_conf = d + "/sshd_config"
        with open(self.sshd_conf, "w") as f:
            f.write("\n".join([
                "Port %d" % self.ports["sshd"], "ListenAddress 127.0.0.1",
                "HostKey %s/host_key" % d, "PidFile %s/sshd.pid" % d,
                "AuthorizedKeysFile %s/authorized_keys" % d,
                "PermitRootLogin prohibit-password", "PubkeyAuthentication yes",
                "PasswordAuthentication no", "KbdInteractiveAuthentication no",
                "UsePAM no", "StrictModes no", "PrintMotd no", "PrintLastLog no",
                "UseDNS no", "Compression no", "Ciphers %s" % SSH_CIPHER,
                # Root's shell start-up files are no part of rsync's cost: with
                # SHLVL set, bash does not read ~/.bashrc for the remote command.
                "SetEnv SHLVL=1", "LogLevel ERROR", ""]))
        # sshd's privilege separation needs this directory (made at boot by the
        # service when the package's sshd runs; made here when it is missing).
        if not os.path.isdir("/run/sshd"):
            os.makedirs("/run/sshd", mode=0o755)
            self.made_run_sshd = True
        self.ssh_cmd = " ".join([
            "ssh", "-F", "/dev/null", "-p", str(self.ports["sshd"]),
            "-i", d + "/user_key", "-o", "IdentitiesOnly=yes",
            "-o", "UserKnownHostsFile=" + d + "/known_hosts",
            "-o", "GlobalKnownHostsFile=/dev/null", "-o", "StrictHostKeyChecking=yes",
            "-o", "BatchMode=yes", "-o", "Ciphers=" + SSH_CIPHER,
            "-o", "Compression=no", "-o", "LogLevel=ERROR"])

    @property
    def trees(self):
        """The installed programs of the build the current measurement runs."""
        return self.tree_sets[self.side]

    def floor_program(self, side):
        return os.path.join(self.before if side == "before" else self.build, "bench", "qx_protocol_floor")

    def cleanup(self):
        stop_all()
        if self.made_run_sshd:
            try:
                os.rmdir("/run/sshd")
            except OSError:
                pass
        if self.args.keep:
            log("kept: %s" % self.tmp)
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)

    # ---- one measurement -------------------------------------------------

    def prepare_run(self, master):
        run = os.path.join(self.tmp, "run")
        if os.path.exists(run):
            shutil.rmtree(run)
        os.makedirs(run)
        subprocess.run(["cp", "-a", master, os.path.join(run, "src")], check=True)
        for sub in ("dst", "srv_back", "cln_back"):
            os.makedirs(os.path.join(run, sub))
        return run

    def outfile(self, tag):
        return os.path.join(self.tmp, "out", tag + ".out")

    def clear_program_logs(self):
        for prog, tree in self.trees.items():
            shutil.rmtree(os.path.join(tree, "var"), ignore_errors=True)

    def start_locked(self, argv, out, cwd=None):
        """Starts a server program of the suite; waits (bounded) while another
        process holds the program's single-instance lock."""
        end = time.monotonic() + self.args.lock_wait
        warned = False
        while True:
            if os.path.exists(out):
                os.remove(out)
            p = Proc(argv, out=out, cwd=cwd, role="srv")
            # A lock failure ends the program within a fraction of a second.
            t_end = time.monotonic() + 0.5
            while time.monotonic() < t_end and p.poll() is None:
                time.sleep(0.005)
            if p.rc is None or "launched already" not in p.output():
                return p
            self.lock_pause(argv[0], end, warned)
            warned = True

    def lock_pause(self, prog, end, warned):
        """Waits until no other process of the program's name runs (the
        single-instance lock is machine-wide), bounded by --lock-wait."""
        name = os.path.basename(prog)
        if not warned:
            log("  (waiting: another %s holds its single-instance lock)" % name)
        while time.monotonic() < end:
            r = subprocess.run(["pgrep", "-x", name], stdout=subprocess.DEVNULL)
            if r.returncode != 0:
                return
            time.sleep(0.05)
        raise BenchError("%s: single-instance lock held by another process" % name)

    def run_client(self, argv, out, cwd, until):
        """Launches a client of the suite and returns (proc, t0, t1): t0 its
        launch, t1 what until(proc) returns. A client that finds its
        single-instance lock taken ends before it sends anything; it is then
        launched again (bounded), timed from the launch that ran."""
        end = time.monotonic() + self.args.lock_wait
        warned = False
        while True:
            if os.path.exists(out):
                os.remove(out)
            p = Proc(argv, out=out, cwd=cwd, role="cln")
            self.perf_attach(p, "cln")
            try:
                t1 = until(p)
                return p, p.t_start, t1
            except LockBusy:
                p.wait(10)
                self.lock_pause(argv[0], end, warned)
                warned = True

    def write_srvs_conf(self, run):
        tree = self.trees["qx_trasko_srvs"]
        with open(os.path.join(tree, "share/qarvenix/common/qx_trasko_srvs.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<config>\n'
                    "\t<control_code>1</control_code>\n\t<in_dir>%s/dst</in_dir>\n"
                    "\t<back_dir>%s/srv_back</back_dir>\n\t<port>%d</port>\n"
                    "\t<ssl_port>%d</ssl_port>\n</config>\n"
                    % (run, run, self.ports["srvs"], self.ports["srvs_ssl"]))

    def write_clns_conf(self, run, tls):
        tree = self.trees["qx_trasko_clns"]
        with open(os.path.join(tree, "share/qarvenix/common/qx_trasko_clns.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<config>\n'
                    "\t<control_code>1</control_code>\n\t<op_code>1</op_code>\n"
                    "\t<out_dir>%s/src</out_dir>\n\t<back_dir>%s/cln_back</back_dir>\n"
                    "\t<file></file>\n\t<server_address>127.0.0.1</server_address>\n"
                    "\t<server_port>%d</server_port>\n\t<use_ssl>%s</use_ssl>\n"
                    "\t<sub_dirs>true</sub_dirs>\n\t<scan_time>1000</scan_time>\n</config>\n"
                    % (run, run, self.ports["srvs_ssl"] if tls else self.ports["srvs"],
                       "true" if tls else "false"))

    def wait_batch(self, client, out, src, timeout):
        """Tails the service client's console output for the end of a batch
        ("Total Spent"); returns the moment a batch ended with the outgoing
        tree empty. Another pass follows scan_time later when files are left."""
        end = time.monotonic() + timeout
        marker = b"Total Spent"
        pos, tail = 0, b""
        with open(out, "rb") as f:
            while time.monotonic() < end:
                f.seek(pos)
                chunk = f.read()
                if chunk:
                    pos += len(chunk)
                    data = tail + chunk
                    tail = data[-(len(marker) - 1):]
                    if marker in data:
                        now = time.monotonic()
                        if not has_files(src):
                            return now
                else:
                    if client.poll() is not None:
                        if "launched already" in client.output():
                            raise LockBusy()
                        raise BenchError("service client ended: %s" % client.output())
                    time.sleep(0.002)
        raise BenchError("service client: batch not finished within %d s" % timeout)

    def measure(self, wname, wl, vname, tag):
        """One measurement; returns dict(t, srv_kib, cln_kib) or raises."""
        master = wl["master"]
        run = self.prepare_run(master)
        src, dst = run + "/src", run + "/dst"
        timeout = self.args.timeout
        kind = variant_of(vname)[2]
        self.side = "before" if vname.endswith(BEFORE) else "now"
        try:
            if kind == "suite":
                self.clear_program_logs()
            res = getattr(self, "m_" + base_variant(vname).replace("-", "_"))(run, src, dst, tag, timeout)
        finally:
            self.side = "now"
        # Untimed checks.
        digest, count = tree_digest(dst)
        if (digest, count) != (wl["digest"], wl["count"]):
            raise BenchError("%s %s: received tree differs (%d files of %d)"
                             % (wname, vname, count, wl["count"]))
        if has_files(src):
            raise BenchError("%s %s: files left in the outgoing tree" % (wname, vname))
        for k in ("srv", "cln"):
            if os.path.exists(self.outfile(tag + "." + k)) and not self.args.keep:
                os.remove(self.outfile(tag + "." + k))
        shutil.rmtree(run, ignore_errors=True)
        return res

    # Suite: service server and service client.
    def svc(self, run, src, dst, tag, timeout, tls):
        self.write_srvs_conf(run)
        self.write_clns_conf(run, tls)
        srvs_tree, clns_tree = self.trees["qx_trasko_srvs"], self.trees["qx_trasko_clns"]
        srv = self.start_locked([srvs_tree + "/bin/qx_trasko_srvs"], self.outfile(tag + ".srv"), cwd=run)
        cln = None
        try:
            wait_listening(self.ports["srvs_ssl"] if tls else self.ports["srvs"], srv)
            self.perf_attach(srv, "srv")
            cout = self.outfile(tag + ".cln")
            cln, t0, t1 = self.run_client([clns_tree + "/bin/qx_trasko_clns"], cout, run,
                                          lambda p: self.wait_batch(p, cout, src, timeout))
            self.perf_stop()
        finally:
            if cln:
                cln.stop()
            srv.stop()
        return {"t": t1 - t0, "srv_kib": srv.maxrss_kib, "cln_kib": cln.maxrss_kib}

    def m_svc_tcp(self, *a):
        return self.svc(*a, tls=False)

    def m_svc_tls(self, *a):
        return self.svc(*a, tls=True)

    # Suite: standalone server and standalone client.
    def sa(self, run, src, dst, tag, timeout, tls):
        srv_tree, cln_tree = self.trees["qx_trasko_srv"], self.trees["qx_trasko_cln"]
        srv = self.start_locked([srv_tree + "/bin/qx_trasko_srv", "--start_server",
                                 "--in_dir", dst, "--back_dir", run + "/srv_back",
                                 "--port", str(self.ports["srv"]),
                                 "--ssl_port", str(self.ports["srv_ssl"])],
                                self.outfile(tag + ".srv"), cwd=run)
        try:
            port = self.ports["srv_ssl"] if tls else self.ports["srv"]
            wait_listening(port, srv)
            self.perf_attach(srv, "srv")
            argv = [cln_tree + "/bin/qx_trasko_cln", "--send_files", "--out_dir", src,
                    "--server_address", "127.0.0.1", "--server_port", str(port), "--sub_dirs"]
            if tls:
                argv.append("--use_ssl")

            def until(p):
                p.wait(timeout)
                t = time.monotonic()
                if p.rc != 0 and "launched already" in p.output():
                    raise LockBusy()
                return t

            cln, t0, t1 = self.run_client(argv, self.outfile(tag + ".cln"), run, until)
            self.perf_stop()
            if cln.rc != 0:
                raise BenchError("standalone client exit %d: %s" % (cln.rc, cln.output()))
        finally:
            srv.stop()
        return {"t": t1 - t0, "srv_kib": srv.maxrss_kib, "cln_kib": cln.maxrss_kib}

    def m_sa_tcp(self, *a):
        return self.sa(*a, tls=False)

    def m_sa_tls(self, *a):
        return self.sa(*a, tls=True)

    # Raw: socat file to file (W1), a tar stream of the tree (W2, W3).
    def raw(self, run, src, dst, tag, timeout, tls):
        port = self.ports["raw_tls" if tls else "raw_tcp"]
        k = self.keys
        env = dict(os.environ)
        if tls:
            env["OPENSSL_CONF"] = self.openssl_conf
            listen = ("OPENSSL-LISTEN:%d,bind=127.0.0.1,reuseaddr,nodelay,cert=%s/srv.zq.qarvenix.cert,"
                      "key=%s/srv.zq.qarvenix.key,cafile=%s/ca.zq.qarvenix.pem,verify=1,"
                      "min-version=TLS1.2,max-version=TLS1.2,ciphers=%s" % (port, k, k, k, CIPHER))
            connect = ("OPENSSL:127.0.0.1:%d,nodelay,cert=%s/cln.zq.qarvenix.cert,"
                       "key=%s/cln.zq.qarvenix.key,cafile=%s/ca.zq.qarvenix.pem,verify=1,"
                       "cn=%s,min-version=TLS1.2,max-version=TLS1.2,ciphers=%s"
                       % (port, k, k, k, SRV_NAME, CIPHER))
        else:
            listen = "TCP-LISTEN:%d,bind=127.0.0.1,reuseaddr,nodelay" % port
            connect = "TCP:127.0.0.1:%d,nodelay" % port
        single = os.listdir(src) == ["big.bin"]
        if single:
            sink = "CREATE:%s/big.bin" % dst
        else:
            sink = "SYSTEM:tar -C %s -xf -" % dst
        server = Proc(["socat", "-u", "-b", "65536", listen, sink], out=self.outfile(tag + ".srv"), env=env,
                      role="srv")
        procs = []
        try:
            wait_listening(port, server)
            t0 = time.monotonic()
            if single:
                procs.append(Proc(["socat", "-u", "-b", "65536", "OPEN:%s/big.bin,rdonly" % src, connect],
                                  out=self.outfile(tag + ".cln"), env=env, role="cln"))
            else:
                tar = Proc(["tar", "-C", src, "-cf", "-", "."], stdout=subprocess.PIPE,
                           out=self.outfile(tag + ".cln"), role="cln")
                procs.append(tar)
                procs.append(Proc(["socat", "-u", "-b", "65536", "STDIN", connect], stdin=tar.popen.stdout,
                                  out=self.outfile(tag + ".cln"), env=env, role="cln"))
                tar.popen.stdout.close()
            for p in procs:
                p.wait(timeout)
            server.wait(timeout)
            # The sources go once they have arrived.
            subprocess.run(["find", src, "-type", "f", "-delete"], check=True)
            t1 = time.monotonic()
        finally:
            for p in procs:
                p.stop()
            server.stop()
        for p in procs + [server]:
            if p.rc != 0:
                raise BenchError("%s exit %d: %s" % (p.argv[0], p.rc, p.output()))
        return {"t": t1 - t0, "srv_kib": server.maxrss_kib,
                "cln_kib": max(p.maxrss_kib for p in procs)}

    def m_raw_tcp(self, *a):
        return self.raw(*a, tls=False)

    def m_raw_tls(self, *a):
        return self.raw(*a, tls=True)

    def pair(self, server_argv, port, client_argv, tag, timeout, what):
        """Starts a receiving server, times one sending client against it
        and stops the server; returns the measurement."""
        server = Proc(server_argv, out=self.outfile(tag + ".srv"), role="srv")
        try:
            wait_listening(port, server)
            t0 = time.monotonic()
            cln = Proc(client_argv, out=self.outfile(tag + ".cln"), role="cln")
            cln.wait(timeout)
            t1 = time.monotonic()
        finally:
            server.stop()
        if cln.rc != 0:
            raise BenchError("%s exit %d: %s" % (what, cln.rc, cln.output()))
        return {"t": t1 - t0, "srv_kib": server.maxrss_kib, "cln_kib": cln.maxrss_kib}

    # The protocol floor: the suite's exchange with real files and nothing
    # else, without (floor) and with (floor-bk) the client's backup copy.
    def floor(self, run, src, dst, tag, timeout, backup):
        prog = self.floor_program(self.side)
        port = self.ports["floor"]
        argv = [prog, "send", str(port), src] + ([run + "/cln_back"] if backup else [])
        return self.pair([prog, "serve", str(port), dst], port, argv, tag, timeout, "protocol floor")

    def m_floor(self, *a):
        return self.floor(*a, backup=False)

    def m_floor_bk(self, *a):
        return self.floor(*a, backup=True)

    def m_rsyncd(self, run, src, dst, tag, timeout):
        return self.pair(["rsync", "--daemon", "--no-detach", "--config=" + self.rsyncd_conf],
                         self.ports["rsyncd"],
                         ["rsync", "-a", "--remove-source-files", "--sockopts=TCP_NODELAY",
                          src + "/", "rsync://127.0.0.1:%d/dst/" % self.ports["rsyncd"]],
                         tag, timeout, "rsync")

    def m_rsync_ssh(self, run, src, dst, tag, timeout):
        return self.pair(["/usr/sbin/sshd", "-D", "-e", "-f", self.sshd_conf], self.ports["sshd"],
                         ["rsync", "-a", "--remove-source-files", "-e", self.ssh_cmd,
                          src + "/", "root@127.0.0.1:%s/" % dst],
                         tag, timeout, "rsync over ssh")

    # ---- profiling (--profile) --------------------------------------------

    def perf_attach(self, proc, role):
        if not self.perf_target:
            return
        data = os.path.join(self.tmp, "perf.%s.%s.data" % (self.perf_target, role))
        pid = proc.child()
        if not pid:
            return
        p = Proc(["perf", "record", "-F", "499", "--call-graph", "dwarf,16384", "-o", data,
                  "-p", str(pid)], out=self.outfile("perf." + role))
        self.perf_procs.append((p, data, role))
        time.sleep(0.3)

    def perf_stop(self):
        if not self.perf_target:
            return
        for p, _data, _role in self.perf_procs:
            if p.poll() is None:
                p.signal(signal.SIGINT)
                p.wait(60)

    @staticmethod
    def perf_lines(opts, data, limit):
        rep = subprocess.run(["perf", "report", "-i", data, "--stdio", "-g", "none",
                              "--percent-limit", "1"] + opts,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        lines = [" ".join(w for w in ln.split() if w != "-")
                 for ln in rep.stdout.splitlines() if ln.strip() and not ln.startswith("#")]
        return lines[:limit]

    # ---- driver -----------------------------------------------------------

    def run(self):
        a = self.args
        wls = {}
        if "W1" in a.workloads:
            wls["W1"] = {"kind": "big", "bytes": a.w1_mib << 20,
                         "desc": "1 file of %d MiB" % a.w1_mib}
        if "W2" in a.workloads:
            wls["W2"] = {"kind": "many", "files": a.w2_files, "dirs": 100, "size": 4096,
                         "desc": "%d files of 4 KiB in 100 sub-directories" % a.w2_files}
        if "W3" in a.workloads:
            wls["W3"] = {"kind": "many", "files": a.w3_files, "dirs": 100, "size": 4096,
                         "desc": "%d files of 4 KiB in 100 sub-directories" % a.w3_files}
        self.wls = wls
        variants = [v[0] for v in VARIANTS if v[0] in a.variants]
        self.variants = variants
        # With --before, each suite variant and floor also runs with the
        # programs of the other build, in the same rotation.
        measured = []
        for v in variants:
            measured.append(v)
            if self.has_before(v):
                measured.append(v + BEFORE)
        self.measured = measured
        variants = measured
        self.perf_target = None
        self.perf_procs = []
        for wname, wl in wls.items():
            t = time.monotonic()
            wl["master"] = os.path.join(self.tmp, "master", wname)
            wl["digest"], wl["count"] = make_data(wl["master"], wl)
            log("%s: %s generated in %.1f s" % (wname, wl["desc"], time.monotonic() - t))
            runs = a.w3_runs if (wname == "W3" and a.w3_runs) else a.runs
            for r in range(runs):
                order = variants[r % len(variants):] + variants[:r % len(variants)]
                for vname in order:
                    tag = "%s.%s.%d" % (wname, vname, r)
                    try:
                        res = self.measure(wname, wl, vname, tag)
                    except BenchError as e:
                        log("  %s run %d %-10s FAILED: %s" % (wname, r + 1, vname, e))
                        res = {"t": None, "srv_kib": None, "cln_kib": None, "err": str(e)}
                        shutil.rmtree(os.path.join(self.tmp, "run"), ignore_errors=True)
                    self.results.setdefault((wname, vname), []).append(res)
                    if res["t"] is not None:
                        log("  %s run %d %-10s %8.3f s  rss srv %6.1f MiB cln %6.1f MiB"
                            % (wname, r + 1, vname, res["t"], res["srv_kib"] / 1024.0,
                               res["cln_kib"] / 1024.0))
            if a.profile and wname in ("W1", "W2"):
                self.profile(wname, wl)
            shutil.rmtree(wl["master"], ignore_errors=True)
        self.strace_results = {}
        if a.strace_files:
            self.strace_counts()
        self.report()

    def has_before(self, v):
        """True when v also runs with the --before build's programs."""
        if not self.before:
            return False
        kind = VARIANT_BY_NAME[v][2]
        return kind == "suite" or (kind == "floor" and os.path.exists(self.floor_program("before")))

    # ---- system calls per file (--strace-files) -----------------------------

    def strace_counts(self):
        """One untimed measurement of every variant under strace -f -c over
        N files of 4 KiB; the calls of each side, divided by N."""
        n = self.args.strace_files
        wl = {"kind": "many", "files": n, "dirs": min(100, n), "size": 4096}
        wl["master"] = os.path.join(self.tmp, "master", "strace")
        wl["digest"], wl["count"] = make_data(wl["master"], wl)
        log("strace: %d files of 4 KiB" % n)
        for vname in self.measured:
            sdir = os.path.join(self.tmp, "strace", vname)
            os.makedirs(sdir)
            Proc.strace_dir = sdir
            try:
                self.measure("strace", wl, vname, "strace.%s" % vname)
                res = {role: self.strace_summary(sdir, role) for role in ("srv", "cln")}
            except BenchError as e:
                log("  strace %-16s FAILED: %s" % (vname, e))
                res = None
                shutil.rmtree(os.path.join(self.tmp, "run"), ignore_errors=True)
            finally:
                Proc.strace_dir = None
            self.strace_results[vname] = res
            if res:
                log("  strace %-16s calls per file: server %.1f, client %.1f"
                    % (vname, res["srv"]["total"] / n, res["cln"]["total"] / n))
        shutil.rmtree(wl["master"], ignore_errors=True)

    @staticmethod
    def strace_summary(sdir, role):
        """The calls of every summary of role in sdir, added up: total and
        per system call."""
        out = {"total": 0, "calls": {}}
        for name in os.listdir(sdir):
            if not name.startswith(role + "."):
                continue
            with open(os.path.join(sdir, name)) as f:
                for line in f:
                    parts = line.split()
                    # % time, seconds, usecs/call, calls, [errors,] syscall
                    if len(parts) < 5 or not parts[3].isdigit():
                        continue
                    try:
                        float(parts[0])
                    except ValueError:
                        continue
                    if parts[-1] == "total":
                        out["total"] += int(parts[3])
                    else:
                        out["calls"][parts[-1]] = out["calls"].get(parts[-1], 0) + int(parts[3])
        return out

    def profile(self, wname, wl):
        for vname in self.variants:
            if VARIANT_BY_NAME[vname][2] != "suite":
                continue
            self.perf_target = "%s.%s" % (wname, vname)
            self.perf_procs = []
            try:
                self.measure(wname, wl, vname, "perf.%s.%s" % (wname, vname))
            except BenchError as e:
                log("  profile %s %s FAILED: %s" % (wname, vname, e))
            self.perf_stop()
            for _p, data, role in self.perf_procs:
                who = "server" if role == "srv" else "client"
                self_rep = self.perf_lines(["--no-children", "--sort", "dso,symbol"], data, 12)
                log("\nprofile %s %s, %s: self time (perf, top entries):" % (wname, vname, who))
                for ln in self_rep:
                    log("  " + ln)
                # Inclusive time of the programs' own functions and the
                # library calls they make (call chains from DWARF unwinding).
                incl = self.perf_lines(["--children", "--sort", "symbol"], data, 400)
                incl = [ln for ln in incl if "[.]" in ln and not any(
                    k in ln for k in ("_start", "main", "start_thread", "clone", "runnableEntry",
                                      "PooledThread", "0xffff", "Application::run", "TCPServer"))]
                log("profile %s %s, %s: inclusive time of user-space functions (top entries):"
                    % (wname, vname, who))
                for ln in incl[:16]:
                    log("  " + ln)
            self.perf_target = None

    # ---- report -----------------------------------------------------------

    def times(self, w, v):
        return [r["t"] for r in self.results.get((w, v), [])]

    def report(self):
        a = self.args
        out = []
        p = out.append
        p("")
        p("=" * 100)
        runs = "%d run%s" % (a.runs, "s" if a.runs > 1 else "")
        if "W3" in self.wls:
            runs += " (W3: %d)" % (a.w3_runs or a.runs)
        p("Results (%s; data in %s; median [min-max] over the runs)" % (runs, a.dir))
        p("Time: launch of the sending side (batch already in place, receiver listening) until the")
        p("last file has arrived and its source is gone; service client: until its console reports")
        p("the end of a batch with the outgoing tree empty (includes its start-up and first listing).")
        p("Ratios: suite time / baseline time of the same run (lower is better), median [min-max].")
        p("RSS: peak resident memory, MiB, highest over the runs (server / client).")
        for w, wl in self.wls.items():
            p("")
            p("%s: %s" % (w, wl["desc"]))
            unit = "MiB/s" if wl["kind"] == "big" else "files/s"
            p("  %-22s %-24s %-10s %-15s %-22s %-22s %-22s%s" % (
                "", "time s", unit, "RSS srv/cln", "vs raw", "vs peer", "vs floor",
                " vs before" if self.before else ""))
            for v in self.measured:
                ts = self.times(w, v)
                label = variant_of(v)[1] + (" (before)" if v.endswith(BEFORE) else "")
                ok = [t for t in ts if t is not None]
                if not ok:
                    p("  %-22s FAILED" % label)
                    continue
                med = statistics.median(ok)
                rate = (wl["bytes"] / 1048576.0 if wl["kind"] == "big" else wl["files"]) / med
                rs = self.results[(w, v)]
                srss = max(r["srv_kib"] for r in rs if r["t"] is not None) / 1024.0
                crss = max(r["cln_kib"] for r in rs if r["t"] is not None) / 1024.0
                cols = ["", "", ""]
                if variant_of(v)[2] == "suite":
                    for i, base in enumerate(BASELINES[variant_of(v)[3]]):
                        cols[i] = self.fmt_ratio(self.ratios(w, v, base), base)
                    floor = FLOORS[base_variant(v)] + (BEFORE if v.endswith(BEFORE) else "")
                    if wl["kind"] != "big" and floor in self.measured:
                        cols[2] = self.fmt_ratio(self.ratios(w, v, floor), floor)
                before = ""
                if not v.endswith(BEFORE) and v + BEFORE in self.measured:
                    before = " " + self.fmt_ratio(self.ratios(w, v, v + BEFORE), v + BEFORE)
                bad = len(ts) - len(ok)
                p("  %-22s %-24s %-10.1f %-15s %-22s %-22s %-22s%s%s" % (
                    label, "%.3f [%.3f-%.3f]" % (med, min(ok), max(ok)), rate,
                    "%.1f/%.1f" % (srss, crss), cols[0], cols[1], cols[2],
                    ("%-23s" % before) if self.before else "",
                    ("  (%d failed)" % bad) if bad else ""))
        if self.before:
            p("")
            p("Before: the same workloads with the programs of %s; \"vs before\": time / time" % self.before)
            p("of the before build in the same run (lower is better), median [min-max].")
        self.targets(p)
        self.strace_report(p)
        text = "\n".join(out)
        print(text, flush=True)
        if a.output:
            with open(a.output, "w") as f:
                f.write(text + "\n")

    def strace_report(self, p):
        if not self.strace_results:
            return
        n = self.args.strace_files
        p("")
        p("System calls per file (strace -f -c, one run over %d files of 4 KiB; every process of a side," % n)
        p("its start-up included, divided by %d), and the most frequent calls per file:" % n)
        p("  %-31s %-9s %-9s %s" % ("", "server", "client", "top calls server | client"))
        for v in self.measured:
            label = variant_of(v)[1] + (" (before)" if v.endswith(BEFORE) else "")
            res = self.strace_results.get(v)
            if not res:
                p("  %-31s FAILED" % label)
                continue

            def top(side):
                calls = sorted(res[side]["calls"].items(), key=lambda kv: -kv[1])[:4]
                return " ".join("%s %.1f" % (name, c / n) for name, c in calls)

            p("  %-31s %-9.1f %-9.1f %s | %s" % (label, res["srv"]["total"] / n, res["cln"]["total"] / n,
                                                top("srv"), top("cln")))

    def ratios(self, w, v, base):
        rs = []
        for a_, b_ in zip(self.times(w, v), self.times(w, base)):
            if a_ is not None and b_ is not None and b_ > 0:
                rs.append(a_ / b_)
        return rs

    @staticmethod
    def fmt_ratio(rs, base):
        if not rs:
            return "-"
        return "%.2f [%.2f-%.2f] %s" % (statistics.median(rs), min(rs), max(rs), "")

    def targets(self, p):
        p("")
        p("Targets (on the medians of the per-run ratios):")

        def line(ok, text):
            p("  %-4s %s" % ("met" if ok else ("MISS" if ok is not None else "n/a"), text))

        def med(rs):
            return statistics.median(rs) if rs else None

        for v in self.variants:
            kind, tr = VARIANT_BY_NAME[v][2], VARIANT_BY_NAME[v][3]
            if kind != "suite":
                continue
            raw, peer = BASELINES[tr]
            label = VARIANT_BY_NAME[v][1]
            if "W1" in self.wls:
                r = med(self.ratios("W1", v, raw))
                line(None if r is None else r <= 1.15,
                     "W1 %s: time <= 1.15 x %s: %s" % (label, raw, "-" if r is None else "%.2f" % r))
                r = med(self.ratios("W1", v, peer))
                line(None if r is None else r < 1.0,
                     "W1 %s: faster than %s: %s" % (label, peer, "-" if r is None else "%.2f" % r))
            if "W2" in self.wls:
                floor = FLOORS[v]
                r = med(self.ratios("W2", v, floor))
                line(None if r is None else r <= 1.5,
                     "W2 %s: time <= 1.5 x %s: %s" % (label, floor, "-" if r is None else "%.2f" % r))
            if "W2" in self.wls and "W3" in self.wls:
                t2 = [t for t in self.times("W2", v) if t is not None]
                t3 = [t for t in self.times("W3", v) if t is not None]
                if t2 and t3:
                    f2 = self.wls["W2"]["files"] / statistics.median(t2)
                    f3 = self.wls["W3"]["files"] / statistics.median(t3)
                    line(f3 >= 0.9 * f2, "W3 %s: files/s within 10 %% of W2's: %.0f vs %.0f (%.2f)"
                         % (label, f3, f2, f3 / f2))
                else:
                    line(None, "W3 %s: files/s within 10 %% of W2's" % label)
            for w in ("W1", "W3"):
                rs = [x["srv_kib"] for x in self.results.get((w, v), []) if x["t"] is not None]
                rc = [x["cln_kib"] for x in self.results.get((w, v), []) if x["t"] is not None]
                if rs:
                    line(max(rs) < 32 * 1024 and max(rc) < 32 * 1024,
                         "%s %s: peak RSS < 32 MiB: server %.1f, client %.1f MiB"
                         % (w, label, max(rs) / 1024.0, max(rc) / 1024.0))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--source", required=True, help="source tree (for the key scripts)")
    ap.add_argument("--build", required=True, help="release build directory")
    ap.add_argument("--dir", default="/dev/shm", help="where the temporary directory goes (default /dev/shm)")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--w3-runs", type=int, default=2, help="runs of W3 (default 2; 0: --runs)")
    ap.add_argument("--workloads", default="W1,W2,W3")
    ap.add_argument("--variants", default=",".join(v[0] for v in VARIANTS))
    ap.add_argument("--w1-mib", type=int, default=1024)
    ap.add_argument("--w2-files", type=int, default=10000)
    ap.add_argument("--w3-files", type=int, default=100000)
    ap.add_argument("--timeout", type=int, default=900, help="seconds per measurement")
    ap.add_argument("--lock-wait", type=int, default=600,
                    help="seconds to wait for a single-instance lock held by another process")
    ap.add_argument("--profile", action="store_true", help="perf profiles of the suite's programs on W1 and W2")
    ap.add_argument("--keep", action="store_true", help="keep the temporary directory and console outputs")
    ap.add_argument("--output", help="also write the table to this file")
    ap.add_argument("--before", metavar="BUILD_DIR",
                    help="also run the suite's variants and the floor with the programs of this release "
                         "build (e.g. an older commit's, built with the same cmake command), and compare")
    ap.add_argument("--strace-files", type=int, default=0, metavar="N",
                    help="count the system calls per file of each side of every variant over N files "
                         "(strace -f -c)")
    args = ap.parse_args()
    args.workloads = [w.strip() for w in args.workloads.split(",") if w.strip()]
    args.variants = [v.strip() for v in args.variants.split(",") if v.strip()]
    for v in args.variants:
        if v not in VARIANT_BY_NAME:
            ap.error("unknown variant %s (known: %s)" % (v, ", ".join(VARIANT_BY_NAME)))
    if args.strace_files < 0:
        ap.error("--strace-files takes a positive number")
    if args.before and not os.path.isdir(args.before):
        ap.error("--before: %s is no directory" % args.before)
    if args.strace_files and shutil.which("strace") is None:
        ap.error("--strace-files needs strace (scripts/bench_setup.sh installs it)")
    bench = Bench(args)

    def on_signal(sig, _frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, on_signal)
    try:
        bench.setup()
        bench.run()
    except KeyboardInterrupt:
        log("interrupted")
        return 130
    finally:
        bench.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Starts an IOC and reads one of its PVs with EPICS Base's own clients.

    ioc_session.py BASE_DIR PV VALUE [--pva] -- IOC_COMMAND ...

Runs IOC_COMMAND with standard input a pipe that stays open (an IOC whose
shell reads standard input runs until the session ends), waits for iocInit
to complete, then reads PV with caget and, with --pva, with pvget, until
both show VALUE (the records scan once a second).  Prints the session as a
user at a terminal would see it.  Channel Access and pvAccess stay on the
loopback interface, on ports picked for this run.  Exit status 0 when every
client read VALUE.
"""
import os
import random
import re
import signal
import socket
import subprocess
import sys
import threading
import time

ARCH = os.environ.get("EPICS_HOST_ARCH", "linux-x86_64")
START_TIMEOUT = 60
READ_TIMEOUT = 20


def free_port_pair():
    """Two consecutive ports free for TCP and UDP on the loopback interface."""
    def free(port):
        for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
            with socket.socket(socket.AF_INET, kind) as s:
                try:
                    s.bind(("127.0.0.1", port))
                except OSError:
                    return False
        return True
    for _ in range(200):
        port = random.randrange(20000, 60000, 2)
        if free(port) and free(port + 1):
            return port, port + 1
    raise RuntimeError("no free pair of ports on 127.0.0.1")


def loopback_environment():
    ca_server, ca_repeater = free_port_pair()
    pva_server, pva_broadcast = free_port_pair()
    return dict(os.environ,
                EPICS_CA_ADDR_LIST="127.0.0.1", EPICS_CA_AUTO_ADDR_LIST="NO",
                EPICS_CAS_INTF_ADDR_LIST="127.0.0.1", EPICS_CAS_BEACON_ADDR_LIST="127.0.0.1",
                EPICS_CAS_AUTO_BEACON_ADDR_LIST="NO",
                EPICS_CA_SERVER_PORT=str(ca_server), EPICS_CA_REPEATER_PORT=str(ca_repeater),
                EPICS_PVA_ADDR_LIST="127.0.0.1", EPICS_PVA_AUTO_ADDR_LIST="NO",
                EPICS_PVAS_INTF_ADDR_LIST="127.0.0.1",
                EPICS_PVA_SERVER_PORT=str(pva_server), EPICS_PVA_BROADCAST_PORT=str(pva_broadcast),
                EPICS_PVAS_SERVER_PORT=str(pva_server),
                EPICS_PVAS_BROADCAST_PORT=str(pva_broadcast))


def stop(proc):
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
            proc.wait(timeout=5)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait()


def read_until(base, env, tool, args, value):
    """Runs the client until its output shows value; returns its last output."""
    pattern = re.compile(r"(^|\s)" + re.escape(value) + r"(\s|$)")
    deadline = time.time() + READ_TIMEOUT
    out = ""
    while time.time() < deadline:
        result = subprocess.run([os.path.join(base, "bin", ARCH, tool)] + args, env=env,
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=READ_TIMEOUT)
        out = result.stdout + result.stderr
        if result.returncode == 0 and pattern.search(out.strip().splitlines()[-1] if out.strip() else ""):
            break
        time.sleep(0.5)
    return out


def main(argv):
    if "--" not in argv:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    split = argv.index("--")
    options, command = argv[:split], argv[split + 1:]
    pva = "--pva" in options
    options = [o for o in options if o != "--pva"]
    if len(options) != 3 or not command:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    base, pv, value = options
    env = loopback_environment()
    children = []
    try:
        children.append(subprocess.Popen([os.path.join(base, "bin", ARCH, "caRepeater")], env=env,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL, start_new_session=True))
        ioc = subprocess.Popen(command, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, start_new_session=True)
        children.append(ioc)
        lines = []
        started = threading.Event()

        def collect():
            for line in ioc.stdout:
                lines.append(line.rstrip("\n"))
                if "iocRun: All initialization complete" in line:
                    started.set()
            started.set()
        threading.Thread(target=collect, daemon=True).start()
        if not started.wait(START_TIMEOUT) or ioc.poll() is not None:
            print("\n".join(lines))
            print("FAIL: the IOC did not complete iocInit", file=sys.stderr)
            return 1
        print("$ " + " ".join(command) + "   (its start-up, last lines)")
        print("\n".join(lines[-6:]))
        reads = [("caget", [pv])] + ([("pvget", [pv])] if pva else [])
        ok = True
        for tool, args in reads:
            out = read_until(base, env, tool, args, value)
            print("$ %s %s" % (tool, " ".join(args)))
            print(out.rstrip())
            if not re.search(r"(^|\s)" + re.escape(value) + r"(\s|$)", out):
                print("FAIL: %s did not read %s from %s" % (tool, value, pv), file=sys.stderr)
                ok = False
        ioc.stdin.close()
        try:
            ioc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            print("FAIL: the IOC did not exit at the end of its input", file=sys.stderr)
            ok = False
        return 0 if ok else 1
    finally:
        for proc in reversed(children):
            stop(proc)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

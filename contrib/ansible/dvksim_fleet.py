#!/usr/bin/env python3
"""Makes a fleet of simulated servers and an Ansible inventory that reaches them.

    dvksim_fleet.py --build BUILD --out DIR [--program PATH] [--ro-bind PATH ...] FLEET.json

BUILD is a build tree (bin/dvksim, bin/dvksetup, lib/) or an installed prefix such as
/usr, where the packages dvksim and dvksetup put bin/dvksim and sbin/dvksetup.

FLEET.json lists the servers in the order the rollout takes them:

    {"known_images": ["dvkw19.rom"],
     "hosts": [
        {"name": "w19-a", "rom_name": "W19 v1.0", "rom_date": "05/15/2000",
         "product": "Server", "flash": "installed.raw",
         "faults": ["flash.stuck_bit=0xFFF90010:3"], "init_args": [], "vars": {}},
        ...
    ]}

"known_images" are the image files the rollout will install (paths relative to
FLEET.json's folder): every server knows their firmware, so that it boots it after the
update and reports its date (dvksim init --known-image); a server whose flash holds
firmware it does not know when it reboots is bricked. Every field of a host but "name"
may be left out (dvksim init's defaults then apply). "flash" is
the raw flash contents (a path relative to FLEET.json's folder), "faults" are dvksim init
--fault lines, "init_args" any further dvksim init options, "vars" host variables of the
inventory (they override the group's). Each server is made with dvksim init in
DIR/machines/<name>; one that exists is remade as dvksim init does it, keeping its files,
journal and faults. DIR/inventory.yml puts them all in the group "dvksim_fleet" with the
collection's connection drovik.firmware.dvksim, dvksetup taken from BUILD (or --program)
as it is there (dvksetup_install=present), a build tree and the --ro-bind paths bound
read-only, the machine's reboot stub as the reboot command and its journal's reboot
lines as the boot token.
"""

import argparse
import json
import os
import re
import subprocess
import sys

NAME_PATTERN = re.compile(r"^[A-Za-z0-9][A-Za-z0-9_.-]*$")
# Each reboot stub call adds a line "reboot ..." to the machine's journal.
BOOT_TOKEN_COMMAND = "grep -c '^reboot' /dvksim/journal || true"


def init_command(dvksim, root, host, base, known_images=()):
    argv = [dvksim, "init", root]
    for key, option in (("rom_name", "--rom-name"), ("rom_date", "--rom-date"),
                        ("product", "--product")):
        if key in host:
            argv += [option, str(host[key])]
    if "flash" in host:
        argv += ["--flash", os.path.join(base, str(host["flash"]))]
    for fault in host.get("faults", []):
        argv += ["--fault", fault]
    for image in known_images:
        argv += ["--known-image", os.path.join(base, str(image))]
    argv += [str(arg) for arg in host.get("init_args", [])]
    return argv


def build_layout(build):
    """Where dvksim and dvksetup are below BUILD, and what the sandbox needs to run them:
    a build tree is bound in and its lib/ put in the loader's path; an installed prefix
    is found as the packages install it (/usr is in every sandbox already, and dvksim
    gives the sandboxed command its simulated drivers)."""
    if os.path.isfile(os.path.join(build, "bin", "dvksetup")):
        return {"dvksim": os.path.join(build, "bin", "dvksim"),
                "program": os.path.join(build, "bin", "dvksetup"),
                "binds": [build],
                "environment": {"LD_LIBRARY_PATH": os.path.join(build, "lib")}}
    return {"dvksim": os.path.join(build, "bin", "dvksim"),
            "program": os.path.join(build, "sbin", "dvksetup"),
            "binds": [] if build == "/usr" else [build],
            "environment": {}}


def check_fleet(fleet):
    hosts = fleet.get("hosts") if isinstance(fleet, dict) else None
    if not isinstance(hosts, list) or not hosts:
        return "the fleet needs a non-empty list \"hosts\""
    unknown = set(fleet) - {"hosts", "known_images"}
    if unknown:
        return "unknown fields of the fleet: %s" % ", ".join(sorted(unknown))
    if not isinstance(fleet.get("known_images", []), list):
        return "known_images must be a list"
    seen = set()
    known = {"name", "rom_name", "rom_date", "product", "flash", "faults", "init_args", "vars"}
    for host in hosts:
        name = host.get("name") if isinstance(host, dict) else None
        if not isinstance(name, str) or not NAME_PATTERN.match(name):
            return "every host needs a name of letters, digits, '.', '_' and '-': %r" % (host,)
        if name in seen:
            return "host %s is listed twice" % name
        seen.add(name)
        unknown = set(host) - known
        if unknown:
            return "host %s: unknown fields %s" % (name, ", ".join(sorted(unknown)))
        for key in ("faults", "init_args"):
            if not isinstance(host.get(key, []), list):
                return "host %s: %s must be a list" % (name, key)
        if not isinstance(host.get("vars", {}), dict):
            return "host %s: vars must be an object" % name
    return None


def make_fleet(dvksim, layout, out, fleet, base, program=None, binds=()):
    machines = os.path.join(out, "machines")
    os.makedirs(machines, exist_ok=True)
    hosts = {}
    for host in fleet["hosts"]:
        root = os.path.join(machines, host["name"])
        argv = init_command(dvksim, root, host, base, fleet.get("known_images", []))
        done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if done.returncode != 0:
            raise RuntimeError("%s: %s" % (" ".join(argv), done.stderr.strip()))
        hosts[host["name"]] = dict(host.get("vars", {}), dvksim_root=root)
    group_vars = {
        "ansible_connection": "drovik.firmware.dvksim",
        "ansible_python_interpreter": "/usr/bin/python3",
        "dvksim_executable": dvksim,
        "dvksim_ro_binds": layout["binds"] + list(binds),
        "dvksetup_install": "present",
        "dvksetup_program": program or layout["program"],
        "dvksetup_environment": layout["environment"],
        "dvksetup_reboot_command": "/sbin/reboot",
        "dvksetup_boot_token_command": BOOT_TOKEN_COMMAND,
        "dvksetup_reboot_delay": 0,
        "dvksetup_reboot_timeout": 30,
    }
    # YAML whose values are JSON, which YAML reads as they are.
    lines = ["# Simulated servers made by dvksim_fleet.py", "dvksim_fleet:", "  vars:"]
    lines += ["    %s: %s" % (key, json.dumps(value)) for key, value in group_vars.items()]
    lines.append("  hosts:")
    for name, host_vars in hosts.items():
        lines.append("    %s:" % json.dumps(name))
        lines += ["      %s: %s" % (key, json.dumps(value)) for key, value in host_vars.items()]
    path = os.path.join(out, "inventory.yml")
    with open(path, "w") as stream:
        stream.write("\n".join(lines) + "\n")
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("fleet", help="fleet description (JSON), - for standard input")
    parser.add_argument("--build", required=True, help="build tree (bin/, lib/) or installed prefix (/usr)")
    parser.add_argument("--out", required=True, help="folder of the machines and inventory")
    parser.add_argument("--dvksim", help="dvksim program (default: BUILD/bin/dvksim)")
    parser.add_argument("--program", help="dvksetup inside the machines (default: BUILD's)")
    parser.add_argument("--ro-bind", action="append", default=[], metavar="PATH",
                        help="a further host path shown read-only inside the machines")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    layout = build_layout(build)
    dvksim = os.path.abspath(args.dvksim or layout["dvksim"])
    if not os.access(dvksim, os.X_OK):
        sys.exit("dvksim_fleet: %s is not an executable program" % dvksim)
    try:
        if args.fleet == "-":
            fleet = json.load(sys.stdin)
        else:
            with open(args.fleet) as stream:
                fleet = json.load(stream)
    except (OSError, ValueError) as e:
        sys.exit("dvksim_fleet: cannot read %s: %s" % (args.fleet, e))
    problem = check_fleet(fleet)
    if problem:
        sys.exit("dvksim_fleet: " + problem)
    try:
        base = os.getcwd() if args.fleet == "-" else os.path.dirname(os.path.abspath(args.fleet))
        print(make_fleet(dvksim, layout, os.path.abspath(args.out), fleet, base, args.program,
                         [os.path.abspath(path) for path in args.ro_bind]))
    except (OSError, RuntimeError) as e:
        sys.exit("dvksim_fleet: %s" % e)


if __name__ == "__main__":
    main()

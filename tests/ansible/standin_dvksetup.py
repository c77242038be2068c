#!/usr/bin/python3
"""A stand-in for dvksetup inside a simulated server, for the module's and the role's tests.

It answers the command lines the Ansible module gives (install with --json, --dry-run
--json, --verify --json) with JSON reports of the agreed shape, from a state file in the
machine directory, /dvksim/standin.json:

    {"installed": "05/15/2000", "image": "06/01/2001", "fails": false, "output": "json"}

"fails": true makes an install fail after writing, with a restore command;
"post_update_fails": true makes an install write the image but its post-update step fail
(dvksetup then leaves the reboot to the administrator); "held_signal": N makes it a
session that held signal N until the image was written; "output":
"garbage" prints no JSON; "output": "before-json" answers an install command line as a
dvksetup without --no-reboot and --json on an install session does (a usage error);
"output": "newer-schema" prints its reports with schema 2. Every call is appended to the state's "calls", and every
install session adds a line to /var/log/dvksetup.log. The real program's console texts
are not imitated: the module must not need them. The reports have the real program's
shapes: the install session's image holds both SHA-256s and the signature state, the dry
run's image neither (its signature state is a member of its own), the flash comparison's
image neither.
"""

import json
import sys

STATE = "/dvksim/standin.json"
LOG = "/var/log/dvksetup.log"
IMAGE_FILE = "/var/drovik/dvkw19.rom"
BACKUP_FILE = "/var/drovik/backup/DVKW1900.0F0"


def newer(a, b):
    """Whether MM/DD/YYYY date a is later than b."""
    def key(d):
        month, day, year = d.split("/")
        return (year, month, day)
    return key(a) > key(b)


def image_of(state):
    """The image as the dry run and the flash comparison report it."""
    return {"source": "search", "pattern": "dvkw19", "file": IMAGE_FILE, "passed_over": [],
            "product_id": "DVKW190", "revision": state["image"], "date": state["image"],
            "compatible": True, "decompresses": True, "size": 524288, "rom_size": 524288,
            "fits": True, "problem": None}


def session_image(state):
    """The image as an install session reports it."""
    return {"file": IMAGE_FILE, "source": "search", "date": state["image"],
            "sha256": "ab" * 32, "file_sha256": "cd" * 32, "signature": "not-required"}


def attempts(report, count, written):
    report.update(attempts=count, written=written,
                  sectors={"total": 8, "erased": 8, "programmed": 8, "unchanged": None,
                           "skipped": 0},
                  backup={"taken": None, "file": BACKUP_FILE, "reason": None},
                  post_update={"ran": False, "status": "not-needed"})


def install(state, force):
    older = newer(state["image"], state["installed"])
    report = {"schema": 1, "command": "install", "image": session_image(state), "other_images": [],
              "versions": {"name": "Drovik W19", "installed": state["installed"],
                           "image": state["image"], "after": None},
              "attempts": 0, "sectors": None, "backup": None, "restore_command": None,
              "post_update": None, "reboot": {"needed": False, "started": False},
              "held_signal": None, "message": None, "written": False}
    if not older and not force:
        report.update(outcome="up-to-date", exit_status=0)
    elif state.get("fails"):
        attempts(report, 3, True)
        report.update(outcome="failed", exit_status=1,
                      message="The flash could not be programmed.",
                      restore_command="dvksetup --image %s --force" % BACKUP_FILE)
    else:
        attempts(report, 1, True)
        report.update(outcome="installed", exit_status=2,
                      reboot={"needed": True, "started": False})
        if state.get("post_update_fails"):
            report["post_update"] = {"ran": True, "status": "failed"}
        if state.get("held_signal"):
            # Installed, but a signal held during the write ends the session.
            report.update(outcome="interrupted", exit_status=128 + state["held_signal"],
                          held_signal=state["held_signal"])
        report["versions"]["after"] = state["image"]
        state["installed"] = state["image"]
    with open(LOG, "a") as log:
        log.write("stand-in session: %s\n" % report["outcome"])
    return report


def dry_run(state, force):
    older = newer(state["image"], state["installed"])
    result = "install" if older or force else "nothing"
    return {"schema": 1, "command": "dry-run",
            "machine": {"rom_name": "W19 v1.0", "rom_date": state["installed"],
                        "rom_family": "W19", "product": "Drovik W19", "smbios_source": "32"},
            "versions": {"name": "Drovik W19", "installed": state["installed"],
                         "image": state["image"]},
            "image": image_of(state),
            "signature": {"keys_configured": False, "keys": [], "ignored_keys": [],
                          "folder_problem": None, "state": "not-required",
                          "signature_file": None, "key_id": None, "key_file": None,
                          "trusted_comment": None, "reason": "no trusted key is configured"},
            "decision": {"force": force, "install": result == "install", "result": result,
                         "reason": None if older else "the firmware is current"},
            "exit_status": 2 if result == "install" else 0}


def verify(state):
    equal = state["installed"] == state["image"] and not state.get("fails")
    return {"schema": 1, "command": "verify", "image": image_of(state),
            "sectors": [{"sector": 0, "address": 4294443008,
                         "flash": "equal" if equal else "differs"}],
            "equal": equal, "problem": None, "exit_status": 0 if equal else 1}


def main():
    args = sys.argv[1:]
    with open(STATE) as stream:
        state = json.load(stream)
    state.setdefault("calls", []).append(args)
    force = "--force" in args
    if state.get("output") == "before-json" and "--no-reboot" in args:
        with open(STATE, "w") as stream:
            json.dump(state, stream)
        print("dvksetup: unknown or ambiguous option '--no-reboot'", file=sys.stderr)
        print("Usage: dvksetup [-s] [-f] [-r] [--image FILE]", file=sys.stderr)
        print("Try 'dvksetup --help' for more information.", file=sys.stderr)
        return 1
    if "--dry-run" in args:
        report = dry_run(state, force)
    elif "--verify" in args:
        report = verify(state)
    elif "--silent" in args and "--no-reboot" in args and "--json" in args:
        report = install(state, force)
    else:
        print("stand-in: unexpected command line %r" % (args,), file=sys.stderr)
        report = None
    with open(STATE, "w") as stream:
        json.dump(state, stream)
    if report is None:
        return 1
    print("console text the module must not read", file=sys.stderr)
    if state.get("output") == "garbage":
        print("Name: not JSON at all")
    elif state.get("output") == "newer-schema":
        print(json.dumps(dict(report, schema=2)))
    else:
        print(json.dumps(report))
    return report["exit_status"]


if __name__ == "__main__":
    sys.exit(main())

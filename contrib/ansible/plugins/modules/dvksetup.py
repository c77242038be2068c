#!/usr/bin/python
# Copyright: Drovik
# Runs dvksetup on a host and reports its JSON result: the install session's, the dry
# run's in check mode, or the flash comparison's.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: dvksetup
short_description: Update the system firmware of a Drovik server with dvksetup
version_added: "1.0.0"
description:
  - Runs C(dvksetup --silent --no-reboot --json) on the host and reports the session's
    JSON result. The module never reboots; a result with C(reboot_required) asks for
    a reboot (for example with M(ansible.builtin.reboot)) that finishes the installation.
  - In check mode it runs C(dvksetup --dry-run --json) instead, which reads the flash but
    writes nothing, and reports what a run would do.
  - With C(verify) it installs nothing and compares the flash with the image
    (C(dvksetup --verify --json)), and reads the installed firmware's SMBIOS date.
  - Every fact comes from the JSON object dvksetup prints on standard output; its console
    text (standard error) is returned as it is, never read.
options:
  program:
    description: dvksetup on the host.
    type: path
    default: /usr/sbin/dvksetup
  force:
    description:
      - Install also over current or newer firmware (C(--force)).
    type: bool
    default: false
  only_changed:
    description:
      - Erase and program only the sectors that do not hold the image yet
        (C(--only-changed)). Not passed to the dry run of check mode.
    type: bool
    default: false
  image:
    description:
      - The image file to install or compare with (C(--image)), instead of the search of
        C(/var/drovik). With C(force) this restores a backup.
    type: path
  verify:
    description:
      - Install nothing; compare the flash with the image sector by sector and read the
        installed firmware's date from the SMBIOS tables (C(--verify --json), then
        C(--dry-run --json)). Fails when a sector that is not skipped differs.
    type: bool
    default: false
attributes:
  check_mode:
    support: full
    description: Runs the read-only dry run and reports whether a run would install.
  diff_mode:
    support: full
    description: The installed firmware's date before and after, and the image.
notes:
  - Needs dvksetup with C(--json) on install sessions and C(--no-reboot).
  - Exit status 0 (nothing installed) and 2 (installed, a reboot finishes it) are
    success; any other status fails, and a result whose flash may be partly written
    carries the command that restores the backup in C(restore_command).
author:
  - Drovik Server Firmware Team (@drovik)
"""

EXAMPLES = r"""
- name: Install the firmware of /var/drovik, without a reboot
  drovik.firmware.dvksetup:
  register: firmware

- name: Reboot into the new firmware
  ansible.builtin.reboot:
  when: firmware.reboot_required

- name: Check that the flash holds the image
  drovik.firmware.dvksetup:
    verify: true

- name: Restore the backup taken before a failed update
  drovik.firmware.dvksetup:
    image: /var/drovik/backup/DVKW1901.0AF
    force: true
"""

RETURN = r"""
rc:
  description: dvksetup's exit status (0 nothing installed, 2 installed, 1 failure, 128+n a held signal).
  returned: always
  type: int
  sample: 2
outcome:
  description:
    - The session's outcome (C(installed), C(up-to-date), C(declined), C(not-supported),
      C(failed), C(no-image), C(busy), C(refused), C(interrupted)); in check mode the dry
      run's decision (C(install), C(nothing), C(fail)); with C(verify) C(equal) or C(differs).
  returned: when dvksetup gave a result
  type: str
  sample: installed
result:
  description: The JSON object dvksetup printed, as it printed it.
  returned: when dvksetup gave a result
  type: dict
reboot_required:
  description: A reboot finishes the installation (in check mode, would).
  returned: always
  type: bool
restore_command:
  description: The command that restores the firmware from before a failed update, when the flash may be partly written.
  returned: always
  type: str
  sample: dvksetup --image /var/drovik/backup/DVKW1901.0AF --force
installed_date:
  description: The installed firmware's date before the run (with C(verify), read from the SMBIOS tables now).
  returned: when known
  type: str
  sample: 05/15/2000
after_date:
  description: The installed firmware's date once a reboot has followed, as the session reports it.
  returned: when known
  type: str
  sample: 06/01/2001
image:
  description:
    - The image, in one shape for every command; members that a command does not report
      are null.
  returned: when known
  type: dict
  contains:
    file:
      description: The image file on the host.
      type: str
    date:
      description: The image's release date.
      type: str
    sha256:
      description: SHA-256 of the firmware as the flash holds it once written (install only).
      type: str
    file_sha256:
      description: SHA-256 of the image file's bytes (install only).
      type: str
    signature:
      description: C(valid), C(invalid), C(missing) or C(not-required) (not with C(verify)).
      type: str
post_update:
  description:
    - What the platform's post-update step came to (C(ok), C(not-needed), C(failed),
      C(killed), C(stopped)). When it did not succeed the module fails and asks for no
      reboot, as dvksetup does; the step is to be run by hand first.
  returned: after an install that reached its attempts
  type: str
  sample: not-needed
machine:
  description: With C(verify), the machine as the SMBIOS tables describe it (the dry run's C(machine)).
  returned: with verify, when dvksetup gave it
  type: dict
cmd:
  description: The command lines run.
  returned: always
  type: list
  elements: list
stderr:
  description: dvksetup's console text.
  returned: always
  type: str
"""

import json

from ansible.module_utils.basic import AnsibleModule

# The report schema this module reads; a newer one may have changed a member's meaning.
SCHEMA = 1
# Install outcomes that are no failure: exit status 0, nothing written on purpose.
QUIET_OUTCOMES = ("up-to-date", "declined", "not-supported")
# What the post-update step (the platform's power-cycle step after a write) came to when
# it did not succeed: dvksetup then leaves the reboot to the administrator, who runs the
# step by hand first (the session log has its command).
POST_UPDATE_FAILED = {
    "failed": "failed",
    "killed": "was ended by a signal",
    "stopped": "was stopped by a signal",
}


class DvksetupError(Exception):
    """dvksetup gave no usable result; the message says why."""


def text(value):
    """A member that should be text, or None."""
    return value if isinstance(value, str) else None


def member(report, name):
    """A member that should be an object, or an empty one."""
    value = report.get(name)
    return value if isinstance(value, dict) else {}


def image_facts(report):
    """The image of a report as one shape for every command: the install session's image
    holds both SHA-256s (sha256 of the firmware as the flash holds it once written,
    file_sha256 of the file) and the signature state; the dry run's and the flash
    comparison's hold neither, the dry run has the signature state in its own member."""
    image = member(report, "image")
    if not image:
        return None
    signature = image.get("signature")
    if not isinstance(signature, str):
        signature = text(member(report, "signature").get("state"))
    return {"file": text(image.get("file")), "date": text(image.get("date")),
            "sha256": text(image.get("sha256")), "file_sha256": text(image.get("file_sha256")),
            "signature": signature}


class DvksetupRun:
    """One module invocation: the command lines it runs and what their results mean."""

    def __init__(self, module):
        self._module = module
        self._params = module.params
        self._commands = []
        self._stderr = []

    def run(self, options):
        """Runs dvksetup with options; its exit status and its JSON report."""
        argv = [self._params["program"]] + options
        if self._params["image"]:
            argv += ["--image", self._params["image"]]
        self._commands.append(argv)
        rc, out, err = self._module.run_command(argv)
        self._stderr.append(err)
        text_out = out.strip()
        try:
            report = json.loads(text_out) if text_out else None
        except ValueError:
            report = None
        if not isinstance(report, dict):
            # What it said instead: its first line (a usage error names the option there)
            # and its last.
            said = [line for line in err.strip().splitlines() if line.strip()]
            said = said[:1] + said[-1:] if len(said) > 1 else said
            raise DvksetupError(
                "%s gave no JSON result (exit status %d)%s"
                % (" ".join(argv[:2]), rc, (": " + " / ".join(said)) if said else "")
            )
        if report.get("schema") != SCHEMA:
            raise DvksetupError(
                "%s reports schema %r; this module reads schema %d"
                % (argv[0], report.get("schema"), SCHEMA)
            )
        return rc, report

    def answer(self, **facts):
        facts.setdefault("reboot_required", False)
        facts.setdefault("restore_command", None)
        facts["cmd"] = self._commands
        facts["stderr"] = "".join(self._stderr)
        if facts.pop("failed", False):
            self._module.fail_json(**facts)
        # Exit status 2 is success: without failed=False, Ansible takes a non-zero rc as
        # a failure.
        self._module.exit_json(failed=False, **facts)

    def diff(self, installed, after, image):
        if not self._module._diff:
            return None
        lines = ["installed: %s" % (installed or "unknown")]
        before = "\n".join(lines) + "\n"
        lines = ["installed: %s" % (after or "unknown")]
        image = image or {}
        if image.get("file"):
            facts = [image.get("date") or "no date"]
            if image.get("sha256"):
                facts.append("sha256 %s as the flash holds it" % image["sha256"])
            if image.get("file_sha256"):
                facts.append("file sha256 %s" % image["file_sha256"])
            lines.append("image: %s (%s)" % (image["file"], ", ".join(facts)))
        return {"before": before, "after": "\n".join(lines) + "\n",
                "before_header": "firmware before", "after_header": "firmware after"}

    def install(self):
        options = ["--silent", "--no-reboot", "--json"]
        options += ["--force"] if self._params["force"] else []
        options += ["--only-changed"] if self._params["only_changed"] else []
        rc, report = self.run(options)
        outcome = text(report.get("outcome"))
        versions = member(report, "versions")
        image = image_facts(report)
        installed = text(versions.get("installed"))
        after = text(versions.get("after"))
        restore = text(report.get("restore_command"))
        reboot = member(report, "reboot")
        reboot_required = reboot.get("needed") is True
        written = report.get("written") is True
        said = text(report.get("message"))
        post_update = member(report, "post_update")
        post_problem = POST_UPDATE_FAILED.get(text(post_update.get("status")))
        if outcome == "installed" and rc == 2 and post_problem:
            # Written, but no reboot may follow before the step is done by hand.
            msg = ("failed: %s was installed over %s, but its post-update step %s: run it by "
                   "hand as the session log says, then reboot"
                   % (text(versions.get("image")) or "?", installed or "?", post_problem))
            reboot_required = False
            failed = True
        elif outcome == "installed" and rc == 2:
            msg = "installed %s over %s" % (text(versions.get("image")) or "?", installed or "?")
            failed = False
        elif outcome in QUIET_OUTCOMES and rc == 0:
            msg = "nothing installed: %s" % {
                "up-to-date": "firmware %s is current or newer (image %s)"
                % (installed or "?", text(versions.get("image")) or "?"),
                "declined": "declined",
                "not-supported": "not supported on this system",
            }[outcome]
            if outcome == "not-supported" and said:
                msg += " (%s)" % said
            failed = False
        elif outcome == "interrupted" and isinstance(report.get("held_signal"), int):
            # A signal that arrived during the update was held until it was complete:
            # the flash holds what the attempts left, and no reboot was started.
            msg = ("failed: the session was interrupted by signal %d, held until the update "
                   "was complete (exit status %d)" % (report["held_signal"], rc))
            if written and after and after == text(versions.get("image")):
                msg += "; %s is installed over %s, a reboot finishes it" % (after, installed or "?")
            if restore:
                msg += "; the flash may be partly written, restore it with: " + restore
            failed = True
        else:
            msg = "failed: the installation did not complete (%s, exit status %d)" % (
                outcome or "no outcome", rc)
            if said:
                msg += ": " + said
            if restore:
                msg += "; the flash may be partly written, restore it with: " + restore
            failed = True
        self.answer(
            failed=failed, changed=written, rc=rc, outcome=outcome, result=report, msg=msg,
            reboot_required=reboot_required, restore_command=restore,
            installed_date=installed, after_date=after, image=image,
            post_update=text(post_update.get("status")),
            diff=self.diff(installed, after or installed, image))

    def foretell(self):
        rc, report = self.run(["--dry-run", "--json"] + (["--force"] if self._params["force"] else []))
        decision = member(report, "decision")
        versions = member(report, "versions")
        image = image_facts(report)
        result = text(decision.get("result"))
        reason = text(decision.get("reason"))
        installed = text(versions.get("installed"))
        new = text(versions.get("image"))
        if result == "install":
            msg = "would install %s over %s" % (new or "?", installed or "?")
        elif result == "nothing":
            msg = "nothing would be installed: %s" % (reason or "up to date")
        else:
            msg = "would fail: %s" % (reason or "dvksetup --dry-run gave no reason")
        self.answer(
            failed=result not in ("install", "nothing"), changed=result == "install", rc=rc,
            outcome=result, result=report, msg=msg, reboot_required=result == "install",
            installed_date=installed, after_date=new if result == "install" else installed,
            image=image,
            diff=self.diff(installed, new if result == "install" else installed, image))

    def verify(self):
        rc, report = self.run(["--verify", "--json"])
        equal = report.get("equal") is True
        sectors = report.get("sectors") if isinstance(report.get("sectors"), list) else []
        differing = [s.get("sector") for s in sectors
                     if isinstance(s, dict) and s.get("flash") not in ("equal", "skipped")]
        machine = None
        try:
            _, dry = self.run(["--dry-run", "--json"])
            machine = member(dry, "machine") or None
        except DvksetupError as e:
            self._module.warn("the SMBIOS date could not be read: %s" % e)
        date = text((machine or {}).get("rom_date"))
        if rc == 0 and equal:
            msg = "the flash holds the image; SMBIOS date %s" % (date or "unknown")
        else:
            problem = text(report.get("problem"))
            msg = "the flash does not hold the image: %s" % (
                problem or "sectors %s differ" % ", ".join(str(s) for s in differing))
        self.answer(
            failed=not (rc == 0 and equal), changed=False, rc=rc,
            outcome="equal" if equal else "differs", result=report, msg=msg,
            installed_date=date, machine=machine, image=image_facts(report))


def main():
    module = AnsibleModule(
        argument_spec=dict(
            program=dict(type="path", default="/usr/sbin/dvksetup"),
            force=dict(type="bool", default=False),
            only_changed=dict(type="bool", default=False),
            image=dict(type="path"),
            verify=dict(type="bool", default=False),
        ),
        mutually_exclusive=[("verify", "force"), ("verify", "only_changed")],
        supports_check_mode=True,
    )
    run = DvksetupRun(module)
    try:
        if module.params["verify"]:
            run.verify()
        elif module.check_mode:
            run.foretell()
        else:
            run.install()
    except DvksetupError as e:
        run.answer(failed=True, changed=False, rc=-1, msg=str(e))
    except OSError as e:
        run.answer(failed=True, changed=False, rc=-1, msg="cannot run dvksetup: %s" % e)


if __name__ == "__main__":
    main()

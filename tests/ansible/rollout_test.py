#!/usr/bin/env python3
"""The Ansible collection drovik.firmware over fleets of simulated servers.

The module, the role and the playbook reach each server through the collection's dvksim
connection; the collection is the one the build made (ansible-galaxy), found through
its collections path.

ModuleTest and RoleTest run a stand-in for dvksetup (standin_dvksetup.py) that answers
with the JSON reports the module reads, so they test the module's and the role's logic:
check mode, diff, idempotence, a failing host whose result carries the restore command
and stops the later batches, check mode's "cannot foretell", an unreachable canary whose
summary is still written.

RolloutTest and CheckModeTest run the real dvksetup of the build (they need its --json
on an install session and --no-reboot): a fleet that mixes older, current and unsupported
servers with one whose flash chip has a stuck bit and one that seems not to reboot,
both in the second of three batches, so the rollout stops there and leaves the third
alone; on one older server the reboot cuts the connection. The same fleet is rolled out
again with the causes fixed (the rollout ends), and a third time, which must change
nothing. A smaller fleet runs in check mode, which must change nothing either.

    rollout_test.py --build BUILD --ansible-dir contrib/ansible [unittest options]
"""

import argparse
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None

FLASH_BASE = 0xFFF80000
FLASH_SIZE = 0x80000
IMAGE_DATE = "06/01/2001"
OLD_DATE = "05/15/2000"
# The stuck bit lies in this flash sector, on a bit the new image needs at 0.
STUCK_SECTOR = 1

# Host, batch, state, in rollout order: each state once where one host shows it, the
# failing ones in the second batch, one host in the batch after it.
FLEET = [
    ("w19-canary", 1, "older"),
    ("w19-current", 2, "current"),
    ("x55-unsupported", 2, "unsupported"),
    ("w19-cut-off", 2, "cut"),
    ("w19-stuck", 2, "stuck"),
    ("w19-no-reboot", 2, "no-reboot"),
    ("w19-older-later", 3, "older"),
]
FAILING_BATCH = 2
# The third run, which must change nothing, leaves out the hosts that differ from an older
# one only in how they reboot: nothing reboots then.
REBOOT_STATES = ("cut", "no-reboot")

OLDER_W19 = {"rom_name": "W19 v1.0", "rom_date": OLD_DATE}
INSTALLED_TEXT = "Installation was completed successfully."
INSTALLED_OUTCOME = "installed %s over %s, host rebooted, flash verified, SMBIOS date %s" % (
    IMAGE_DATE, OLD_DATE, IMAGE_DATE)
# By state: the dvksim init settings, a text of this run's session in the log, and the
# start of the outcome line the role reports.
STATES = {
    "older": (OLDER_W19, INSTALLED_TEXT, INSTALLED_OUTCOME),
    "cut": (OLDER_W19, INSTALLED_TEXT, INSTALLED_OUTCOME),
    "current": ({"rom_name": "W19 v1.1", "rom_date": IMAGE_DATE},
                "No installation performed because the software is up to date.",
                "nothing installed: firmware %s is current" % IMAGE_DATE),
    "unsupported": ({"rom_name": "X55 v2.3", "rom_date": OLD_DATE},
                    "The software is not supported for installation on this system.",
                    "nothing installed: not supported on this system"),
    "stuck": (OLDER_W19, "The installation procedure did not complete successully.",
              "failed: installing %s over %s did not complete (failed, exit status 1)"
              % (IMAGE_DATE, OLD_DATE)),
    "no-reboot": (OLDER_W19, INSTALLED_TEXT,
                  "failed: %s was installed over %s but the host did not reboot"
                  % (IMAGE_DATE, OLD_DATE)),
}
FAILING_STATES = ("stuck", "no-reboot")
# Host variables by state: the reboot cuts the connection; a boot token that stays (the
# reboot module then waits its whole time-out for a new one, which never comes: one second
# is enough to see that it fails).
STATE_VARS = {
    "cut": {"dvksim_reboot_cuts_connection": True},
    "no-reboot": {"dvksetup_boot_token_command": "echo unchanged", "dvksetup_reboot_timeout": 1},
}

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "contrib", "ansible"))
import dvksim_fleet  # noqa: E402  (the fleet's boot token)

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(HERE, "standin_dvksetup.py")


def run(argv, **kwargs):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          **kwargs)


def ansible_environment(tmp):
    """The host's environment without any Ansible setting, every Ansible folder in tmp.
    The remote temporary folders lie in the machines, below the connection's HOME."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("ANSIBLE_")}
    config = os.path.join(tmp, "ansible.cfg")
    with open(config, "w") as stream:
        stream.write("[defaults]\n")
    env.update({
        "HOME": os.path.join(tmp, "home"),
        "ANSIBLE_CONFIG": config,
        "ANSIBLE_HOME": os.path.join(tmp, "ansible-home"),
        "ANSIBLE_LOCAL_TEMP": os.path.join(tmp, "ansible-local"),
        "ANSIBLE_NOCOLOR": "1",
        "ANSIBLE_COLLECTIONS_PATH": ARGS.collections,
        "ANSIBLE_FORKS": "10",
        "PYTHONDONTWRITEBYTECODE": "1",
    })
    os.makedirs(env["HOME"], exist_ok=True)
    return env


def read(path, mode="r"):
    with open(path, mode) as stream:
        return stream.read()


class FleetCase(unittest.TestCase):
    """Firmware, a fleet of simulated servers and ansible-playbook runs over it."""

    @classmethod
    def start(cls, prefix):
        cls.playbook_bin = shutil.which("ansible-playbook")
        cls.tmp = tempfile.mkdtemp(prefix=prefix)
        cls.addClassCleanup(shutil.rmtree, cls.tmp, True)
        cls.bin = os.path.join(ARGS.build, "bin")
        cls.dvksim = os.path.join(cls.bin, "dvksim")
        cls.make_firmware()

    @classmethod
    def make_firmware(cls):
        """The installed and the new raw ROM, the new image file and the W19 record."""
        rng = random.Random(19)
        cls.old_raw = os.path.join(cls.tmp, "installed.raw")
        cls.new_raw = os.path.join(cls.tmp, "new.raw")
        for path in (cls.old_raw, cls.new_raw):
            with open(path, "wb") as stream:
                stream.write(bytes(rng.getrandbits(8) for _ in range(FLASH_SIZE)))
        cls.image = os.path.join(cls.tmp, "dvkw19.rom")
        cls.record = os.path.join(cls.tmp, "DVKSFW19.CFG")
        for argv in (
            [os.path.join(cls.bin, "dvkimage"), "pack", cls.new_raw, cls.image,
             "--family", "W19", "--date", IMAGE_DATE],
            [os.path.join(cls.bin, "dvkcfg"), "make", cls.record, "--product", "Drovik W19",
             "--family", "W19", "--filespec", "dvkw19", "--flash-driver", "dvksimflash",
             "--rom-driver", "dvksimrom"],
        ):
            done = run(argv)
            if done.returncode != 0:
                raise RuntimeError("%s: %s" % (" ".join(argv), done.stderr))
        # The image signed by minisign; the fleet trusts the key.
        cls.key = os.path.join(cls.tmp, "fleet.pub")
        for argv in (
            ["minisign", "-G", "-W", "-p", cls.key, "-s", os.path.join(cls.tmp, "fleet.key")],
            ["minisign", "-S", "-s", os.path.join(cls.tmp, "fleet.key"), "-m", cls.image,
             "-t", "fleet image"],
        ):
            done = run(argv)
            if done.returncode != 0:
                raise RuntimeError("%s: %s" % (" ".join(argv), done.stderr))

    @classmethod
    def make_fleet(cls, hosts, options=()):
        """The machines of hosts (dvksim_fleet.py's host objects), which know the image."""
        fleet_json = os.path.join(cls.tmp, "fleet.json")
        with open(fleet_json, "w") as stream:
            json.dump({"known_images": [cls.image], "hosts": hosts}, stream)
        cls.fleet_dir = os.path.join(cls.tmp, "fleet")
        done = run([sys.executable, os.path.join(ARGS.ansible_dir, "dvksim_fleet.py"),
                    "--build", ARGS.build, "--out", cls.fleet_dir] + list(options) + [fleet_json])
        if done.returncode != 0:
            raise RuntimeError("dvksim_fleet.py: " + done.stderr)
        cls.inventory = done.stdout.strip()
        cls.hosts = [host["name"] for host in hosts]

    @classmethod
    def run_playbook(cls, log_dir, serial, more=None, options=(), playbook="drovik.firmware.rollout"):
        extra = {
            "dvksetup_serial": serial,
            "dvksetup_config_records": [cls.record],
            "dvksetup_images": [cls.image],
            "dvksetup_trusted_keys": [cls.key] if cls.key else [],
            "dvksetup_log_dir": log_dir,
        }
        extra.update(more or {})
        argv = [cls.playbook_bin, "-i", cls.inventory, playbook, "-e", json.dumps(extra)]
        result = run(argv + list(options), cwd=cls.tmp, env=ansible_environment(cls.tmp),
                     timeout=900)
        # ctest shows this when the test fails.
        print(result.stdout)
        print(result.stderr, file=sys.stderr)
        table = os.path.join(log_dir, "summary.txt")
        if os.path.isfile(table):
            print(read(table))
        return result

    @classmethod
    def machine(cls, name, *parts):
        return os.path.join(cls.fleet_dir, "machines", name, *parts)

    @classmethod
    def flash_matches(cls, name, raw):
        done = run([cls.dvksim, "show", cls.machine(name), "--image", raw])
        return done.returncode == 0 and "flash verified" in done.stdout

    @classmethod
    def unlock_calls(cls, name):
        """How often the simulated ROM driver was asked to unlock the flash."""
        shown = run([cls.dvksim, "show", cls.machine(name)]).stdout
        m = re.search(r"^rom driver calls:.*\bunlock (\d+)", shown, re.M)
        return int(m.group(1)) if m else None

    @classmethod
    def journal(cls, name):
        return read(cls.machine(name, "journal")).splitlines()

    @classmethod
    def journal_reboots(cls, name):
        return [l for l in cls.journal(name) if l.split(" ")[0] == "reboot"]

    @classmethod
    def data_directory(cls, name):
        """Name -> contents of every file of the machine's /var/drovik, folders as None."""
        top = cls.machine(name, "var", "drovik")
        files = {}
        for folder, dirs, names in os.walk(top):
            for entry in dirs:
                files[os.path.relpath(os.path.join(folder, entry), top)] = None
            for entry in names:
                files[os.path.relpath(os.path.join(folder, entry), top)] = read(
                    os.path.join(folder, entry), "rb")
        return files

    @staticmethod
    def recap(result):
        """Host name -> counts of the PLAY RECAP."""
        hosts = {}
        for line in result.stdout.splitlines():
            m = re.match(r"^(\S+)\s+:\s+((?:\w+=\d+\s*)+)$", line)
            if m:
                hosts[m.group(1)] = {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", m.group(2))}
        return hosts

    @staticmethod
    def outcomes(result):
        """Host name -> the outcome line the role reported for it."""
        return dict(re.findall(r'^\s*"msg": "([\w.-]+): (.*)"$', result.stdout, re.M))

    @staticmethod
    def summary(log_dir):
        """Host name -> its entry of the summary the playbook wrote, and the table's text."""
        report = json.loads(read(os.path.join(log_dir, "summary.json")))
        return {h["host"]: h for h in report["hosts"]}, report, read(
            os.path.join(log_dir, "summary.txt"))


def fleet_hosts(cls):
    hosts = []
    for name, _, state in FLEET:
        host = dict(STATES[state][0], name=name, product="Drovik W19", flash=cls.old_raw)
        if state == "stuck":
            host["faults"] = [cls.stuck_bit_fault()]
        if state in STATE_VARS:
            host["vars"] = STATE_VARS[state]
        hosts.append(host)
    return hosts


class RolloutTest(FleetCase):
    @classmethod
    def setUpClass(cls):
        cls.start("dvk-ansible-")
        cls.make_fleet(fleet_hosts(cls))
        batches = [batch for _, batch, _ in FLEET]
        cls.serial = [batches.count(b) for b in sorted(set(batches))][:-1] + ["100%"]
        cls.log_dir = os.path.join(cls.tmp, "logs")
        cls.result = cls.run_playbook(cls.log_dir, cls.serial)
        # The runs after it need no canary: the first batch holds every host but the last
        # one, which still shows that a batch without failures lets the next one start.
        # The run that must change nothing is one batch.
        rerun_serial = [len(FLEET) - 1, "100%"]
        # What the first run left, before the runs after it change the machines.
        cls.after_first = {name: cls.host_state(name) for name, _, _ in FLEET}
        cls.first_summary = cls.summary(cls.log_dir)

        # The causes fixed: the chip's stuck bit is gone, the boot token is the fleet's.
        with open(cls.machine("w19-stuck", "faults"), "w"):
            pass
        fixed = {"dvksetup_boot_token_command": dvksim_fleet.BOOT_TOKEN_COMMAND}
        cls.second = cls.run_playbook(os.path.join(cls.tmp, "logs-2"), rerun_serial, fixed)
        cls.flash_lines = {name: len([l for l in cls.journal(name) if l.startswith("flash ")])
                           for name, _, _ in FLEET}
        cls.third_hosts = [name for name, _, state in FLEET if state not in REBOOT_STATES]
        cls.third = cls.run_playbook(os.path.join(cls.tmp, "logs-3"), ["100%"], fixed,
                                     ["--limit", ",".join(cls.third_hosts)])

    @classmethod
    def stuck_bit_fault(cls):
        new = read(cls.new_raw, "rb")
        offset = STUCK_SECTOR * 0x10000 + 0x123
        while new[offset] == 0xFF:
            offset += 1
        bit = next(b for b in range(8) if not new[offset] & (1 << b))
        return "flash.stuck_bit=0x%X:%d" % (FLASH_BASE + offset, bit)

    @classmethod
    def host_state(cls, name):
        log = cls.machine(name, "var", "log", "dvksetup.log")
        fetched = os.path.join(cls.log_dir, name, "dvksetup.log")
        backup = cls.machine(name, "var", "drovik", "backup")
        return {
            "new": cls.flash_matches(name, cls.new_raw),
            "old": cls.flash_matches(name, cls.old_raw),
            "reboots": cls.journal_reboots(name),
            "unlocks": cls.unlock_calls(name),
            "backups": os.listdir(backup) if os.path.isdir(backup) else None,
            "data": os.listdir(cls.machine(name, "var", "drovik")),
            "log": read(log) if os.path.exists(log) else None,
            "fetched": read(fetched) if os.path.isfile(fetched) else None,
            "log_dir": os.path.exists(os.path.join(cls.log_dir, name)),
            "keys": os.listdir(cls.machine(name, "etc", "dvksetup", "trusted.d")),
        }

    def hosts_that_ran(self):
        return [(n, s) for n, b, s in FLEET if b <= FAILING_BATCH]

    def test_play_fails_on_the_failing_hosts_only(self):
        # ansible-playbook's status for failed hosts; the hosts of the last batch never
        # started.
        self.assertEqual(self.result.returncode, 2, self.result.stderr)
        recap = self.recap(self.result)
        self.assertEqual(sorted(recap), sorted(n for n, _ in self.hosts_that_ran()))
        for name, state in self.hosts_that_ran():
            with self.subTest(host=name):
                self.assertEqual(recap[name]["failed"], 1 if state in FAILING_STATES else 0)
                # The reboot that cut the connection is no failure of the reboot task.
                self.assertEqual((recap[name]["unreachable"], recap[name]["ignored"]), (0, 0))

    def test_hosts_that_ran_end_as_their_state_says(self):
        outcomes = self.outcomes(self.result)
        for name, state in self.hosts_that_ran():
            with self.subTest(host=name, state=state):
                self.assertTrue(outcomes.get(name, "").startswith(STATES[state][2]),
                                outcomes.get(name))
                after = self.after_first[name]
                if state in ("older", "cut", "no-reboot"):
                    self.assertTrue(after["new"])
                    self.assertEqual(len(after["reboots"]), 1)
                    self.assertEqual(after["unlocks"], 1)
                    self.assertTrue(after["backups"])
                elif state == "stuck":
                    # Three attempts, each one unlocking, erasing, programming, locking.
                    self.assertFalse(after["new"])
                    self.assertEqual(after["reboots"], [])
                    self.assertEqual(after["unlocks"], 3)
                else:
                    self.assertTrue(after["old"])
                    self.assertEqual(after["reboots"], [])
                    self.assertEqual(after["unlocks"], 0)
                    self.assertIsNone(after["backups"])

    def test_every_host_that_ran_has_its_log_fetched(self):
        for name, state in self.hosts_that_ran():
            with self.subTest(host=name):
                after = self.after_first[name]
                self.assertIsNotNone(after["fetched"])
                self.assertEqual(after["fetched"], after["log"])
                self.assertIn(STATES[state][1], after["fetched"])

    def test_signature_and_key_go_with_the_image(self):
        for name, state in self.hosts_that_ran():
            with self.subTest(host=name):
                self.assertEqual(read(self.machine(name, "var", "drovik", "dvkw19.rom.minisig")),
                                 read(self.image + ".minisig"))
                key = self.machine(name, "etc", "dvksetup", "trusted.d", "fleet.pub")
                self.assertEqual(read(key), read(self.key))
                self.assertEqual(os.stat(key).st_mode & 0o777, 0o644)
                if state in ("older", "cut", "no-reboot", "stuck"):
                    self.assertIn("trusted comment: fleet image",
                                  read(self.machine(name, "var", "log", "dvksetup.log")))

    def test_batches_after_the_failure_are_untouched(self):
        for name, batch, _ in FLEET:
            if batch <= FAILING_BATCH:
                continue
            with self.subTest(host=name):
                after = self.after_first[name]
                self.assertTrue(after["old"])
                self.assertIsNone(after["log"])
                self.assertEqual(after["data"], [])
                self.assertEqual(after["keys"], [])
                self.assertEqual(after["reboots"], [])
                self.assertFalse(after["log_dir"])

    def test_summary_lists_every_host_with_its_batch_outcome_and_log(self):
        hosts, report, table = self.first_summary
        self.assertFalse(report["check_mode"])
        self.assertEqual(list(hosts), [name for name, _, _ in FLEET])
        outcomes = self.outcomes(self.result)
        for name, batch, state in FLEET:
            with self.subTest(host=name):
                entry = hosts[name]
                self.assertIn(name, table)
                if batch > FAILING_BATCH:
                    self.assertEqual((entry["batch"], entry["result"], entry["log"]),
                                     (None, "not started", None))
                    continue
                self.assertEqual(entry["batch"], batch)
                self.assertEqual(entry["outcome"], outcomes[name])
                self.assertEqual(entry["log"], os.path.join(self.log_dir, name, "dvksetup.log"))
                wanted = ("failed" if state in FAILING_STATES else
                          "installed" if state in ("older", "cut") else "nothing")
                self.assertEqual(entry["result"], wanted)
                # The dates before and after: the SMBIOS date read after the reboot.
                dates = {"older": (OLD_DATE, IMAGE_DATE), "cut": (OLD_DATE, IMAGE_DATE),
                         "current": (IMAGE_DATE, IMAGE_DATE), "stuck": (OLD_DATE, None),
                         "no-reboot": (OLD_DATE, None)}
                if state in dates:
                    self.assertEqual((entry["before"], entry["after"]), dates[state])
                    self.assertEqual(entry["image"], IMAGE_DATE)
                # A failed write leaves the command that restores the backup.
                if state == "stuck":
                    self.assertRegex(entry["restore_command"] or "",
                                     r"^dvksetup --image /var/drovik/backup/\S+ --force")
                    self.assertIn(entry["restore_command"], entry["outcome"])

    def test_run_again_after_fixing_the_causes_ends_the_rollout(self):
        self.assertEqual(self.second.returncode, 0, self.second.stderr)
        outcomes = self.outcomes(self.second)
        for name, batch, state in FLEET:
            with self.subTest(host=name):
                # Installed by now, either run: older servers boot the image.
                if state in ("older", "cut", "stuck", "no-reboot"):
                    self.assertTrue(self.flash_matches(name, self.new_raw))
                again = state == "stuck" or (state == "older" and batch > FAILING_BATCH)
                self.assertTrue(outcomes[name].startswith(
                    "installed" if again else "nothing installed"), outcomes[name])
        # The last host came in the batch after the first.
        hosts, _, _ = self.summary(os.path.join(self.tmp, "logs-2"))
        self.assertEqual([hosts[name]["batch"] for name, _, _ in FLEET],
                         [1] * (len(FLEET) - 1) + [2])

    def test_third_run_changes_nothing(self):
        self.assertEqual(self.third.returncode, 0, self.third.stderr)
        recap = self.recap(self.third)
        outcomes = self.outcomes(self.third)
        self.assertEqual(sorted(recap), sorted(self.third_hosts))
        for name in self.third_hosts:
            with self.subTest(host=name):
                self.assertEqual((recap[name]["changed"], recap[name]["failed"],
                                  recap[name]["unreachable"]), (0, 0, 0))
                self.assertTrue(outcomes[name].startswith("nothing installed"), outcomes[name])
                flash_lines = len([l for l in self.journal(name) if l.startswith("flash ")])
                self.assertEqual(flash_lines, self.flash_lines[name])
        hosts, _, _ = self.summary(os.path.join(self.tmp, "logs-3"))
        self.assertEqual({h["result"] for h in hosts.values()}, {"nothing"})


# Check mode over servers that already hold the data files, and one that does not.
CHECK_FLEET = [
    ("w19-older", "older", True),
    ("w19-current", "current", True),
    ("x55-unsupported", "unsupported", True),
    ("w19-older-no-data", "older", False),
]


class CheckModeTest(FleetCase):
    @classmethod
    def setUpClass(cls):
        cls.start("dvk-ansible-check-")
        cls.make_fleet([dict(STATES[state][0], name=name, product="Drovik W19",
                             flash=cls.old_raw) for name, state, _ in CHECK_FLEET])
        for name, _, with_data in CHECK_FLEET:
            if with_data:
                for path in (cls.record, cls.image):
                    shutil.copy(path, cls.machine(name, "var", "drovik"))
        cls.before = {name: cls.machine_state(name) for name, _, _ in CHECK_FLEET}
        cls.log_dir = os.path.join(cls.tmp, "logs")
        cls.result = cls.run_playbook(cls.log_dir, [1, "100%"], options=["--check"])

    @classmethod
    def machine_state(cls, name):
        return {"old flash": cls.flash_matches(name, cls.old_raw),
                "data": cls.data_directory(name), "journal": cls.journal(name)}

    def test_nothing_changes_and_no_host_fails(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        recap = self.recap(self.result)
        for name, _, _ in CHECK_FLEET:
            with self.subTest(host=name):
                self.assertEqual(self.machine_state(name), self.before[name])
                self.assertEqual((recap[name]["failed"], recap[name]["unreachable"]), (0, 0))
                self.assertTrue(self.before[name]["old flash"])

    def test_summary_says_which_hosts_would_install(self):
        hosts, report, table = self.summary(self.log_dir)
        self.assertTrue(report["check_mode"])
        self.assertIn("check mode", table)
        wanted = {
            "w19-older": ("would install", "would install %s over %s" % (IMAGE_DATE, OLD_DATE)),
            "w19-current": ("nothing", "nothing would be installed"),
            "x55-unsupported": ("nothing", "nothing would be installed"),
            "w19-older-no-data": ("cannot foretell", "cannot foretell: the configuration "
                                  "records and images are not on the host yet"),
        }
        for name, (result, start) in wanted.items():
            with self.subTest(host=name):
                self.assertEqual(hosts[name]["result"], result, hosts[name])
                self.assertTrue(hosts[name]["outcome"].startswith(start), hosts[name])
                self.assertIsNone(hosts[name]["log"])
        # A host that would install nothing because a support check refuses names that
        # check: here the record of its family, which is not on the host.
        self.assertIn("(record check: /var/drovik/DVKSFX55.CFG: cannot be opened",
                      hosts["x55-unsupported"]["outcome"])
        self.assertEqual((hosts["w19-older"]["before"], hosts["w19-older"]["after"]),
                         (OLD_DATE, IMAGE_DATE))


# The stand-in's state by name: installed and image dates, whether the install fails.
STANDIN_STATES = {
    "older": {"installed": OLD_DATE, "image": IMAGE_DATE},
    "current": {"installed": IMAGE_DATE, "image": IMAGE_DATE},
    "failing": {"installed": OLD_DATE, "image": IMAGE_DATE, "fails": True},
    "post-update-fails": {"installed": OLD_DATE, "image": IMAGE_DATE, "post_update_fails": True},
    "held-signal": {"installed": OLD_DATE, "image": IMAGE_DATE, "held_signal": 15},
    "garbage": {"installed": OLD_DATE, "image": IMAGE_DATE, "output": "garbage"},
    "before-json": {"installed": OLD_DATE, "image": IMAGE_DATE, "output": "before-json"},
    "newer-schema": {"installed": OLD_DATE, "image": IMAGE_DATE, "output": "newer-schema"},
}
STANDIN_RESTORE = "dvksetup --image /var/drovik/backup/DVKW1900.0F0 --force"

# The module's task alone, its registered result written to the controller per host.
MODULE_PLAY = """
- name: Run the dvksetup module
  hosts: all
  gather_facts: false
  tasks:
    - name: The module
      drovik.firmware.dvksetup:
        program: "{{ dvksetup_program }}"
        force: "{{ dvk_by_host[inventory_hostname].dvk_force | default(dvk_force | default(omit)) }}"
        verify: "{{ dvk_by_host[inventory_hostname].dvk_verify | default(dvk_verify | default(omit)) }}"
      register: dvk_result
      ignore_errors: true
    - name: Keep the result
      ansible.builtin.copy:
        content: "{{ dvk_result | to_json }}"
        dest: "{{ dvk_out }}/{{ inventory_hostname }}.json"
        mode: "0644"
      delegate_to: localhost
      check_mode: false
"""


# Check mode on the module's hosts whose dry run differs: changed, failed, start of the message.
CHECK_WANTED = {
    "older": (True, False, "would install %s over %s" % (IMAGE_DATE, OLD_DATE)),
    "current": (False, False, "nothing would be installed"),
    "failing": (True, False, "would install"),
    "garbage": (False, True, "%s --dry-run gave no JSON result (exit status 2)" % STANDIN),
    "before-json": (True, False, "would install"),
    "newer-schema": (False, True, "%s reports schema 2; this module reads schema 1" % STANDIN),
}


class StandinCase(FleetCase):
    """Simulated servers whose dvksetup is the stand-in, each with a stand-in state."""

    @classmethod
    def make_standin_fleet(cls, states):
        """states: (host, state name) in rollout order."""
        cls.make_fleet([dict(OLDER_W19, name=name) for name, _ in states],
                       ["--program", STANDIN, "--ro-bind", HERE])
        for name, state in states:
            cls.set_standin(name, STANDIN_STATES[state])

    @classmethod
    def set_standin(cls, name, state):
        with open(cls.machine(name, "standin.json"), "w") as stream:
            json.dump(state, stream)

    @classmethod
    def standin(cls, name):
        return json.loads(read(cls.machine(name, "standin.json")))


class ModuleTest(StandinCase):
    HOSTS = [("older", "older"), ("current", "current"), ("failing", "failing"),
             ("post-update", "post-update-fails"), ("held-signal", "held-signal"),
             ("garbage", "garbage"),
             ("before-json", "before-json"), ("newer-schema", "newer-schema")]

    @classmethod
    def setUpClass(cls):
        cls.start("dvk-ansible-module-")
        cls.make_standin_fleet(cls.HOSTS)
        cls.play = os.path.join(cls.tmp, "module.yml")
        with open(cls.play, "w") as stream:
            stream.write(MODULE_PLAY)
        # The first run goes to every host; the others to the hosts whose results their
        # tests read.
        cls.foretold = cls.module_run("check", options=["--check", "--diff"],
                                      hosts=list(CHECK_WANTED))
        cls.after_check = {name: cls.standin(name) for name, _ in cls.HOSTS}
        cls.first = cls.module_run("first", options=["--diff"])
        cls.second = cls.module_run("second", hosts=["older", "current", "failing"])
        cls.verified = cls.module_run("verify", {"dvk_verify": True}, hosts=["older", "failing"])
        # Bad arguments, one case a host (dvk_by_host), in one run.
        cls.arguments = {"older": {"dvk_force": "maybe"},
                         "current": {"dvk_verify": True, "dvk_force": True}}
        cls.calls_before_bad = {name: len(cls.standin(name)["calls"]) for name in cls.arguments}
        cls.bad = cls.module_run("arguments", {"dvk_by_host": cls.arguments},
                                 hosts=list(cls.arguments))

    @classmethod
    def module_run(cls, label, more=None, options=(), hosts=None):
        """The module on hosts (every host when None); host name -> its result."""
        out = os.path.join(cls.tmp, label)
        os.makedirs(out)
        argv = [cls.playbook_bin, "-i", cls.inventory, cls.play,
                "-e", json.dumps(dict(more or {}, dvk_out=out))] + list(options)
        if hosts is not None:
            argv += ["--limit", ",".join(hosts)]
        done = run(argv, cwd=cls.tmp, env=ansible_environment(cls.tmp), timeout=300)
        print(done.stdout)
        print(done.stderr, file=sys.stderr)
        return {name: json.loads(read(os.path.join(out, name + ".json")))
                for name, _ in cls.HOSTS if os.path.isfile(os.path.join(out, name + ".json"))}

    def test_check_mode_runs_the_dry_run_alone_and_foretells(self):
        for name, (changed, failed, msg) in CHECK_WANTED.items():
            with self.subTest(host=name):
                got = self.foretold[name]
                self.assertEqual((got["changed"], got.get("failed", False)), (changed, failed), got)
                self.assertTrue(got["msg"].startswith(msg), got["msg"])
                # Read-only: the dry run was the only call, the state is as it was.
                self.assertEqual(self.after_check[name]["calls"], [["--dry-run", "--json"]])
                self.assertEqual(self.after_check[name]["installed"], STANDIN_STATES[name]["installed"])
        self.assertTrue(self.foretold["older"]["reboot_required"])
        self.assertEqual(self.foretold["older"]["result"]["command"], "dry-run")

    def test_diff_shows_the_installed_date_before_and_after_and_the_image(self):
        # The dry run knows no SHA-256 of the image; the install session knows both, the
        # firmware's as the flash holds it and the file's.
        for run_result, image in (
                (self.foretold, "(%s)" % IMAGE_DATE),
                (self.first, "(%s, sha256 %s as the flash holds it, file sha256 %s)"
                 % (IMAGE_DATE, "ab" * 32, "cd" * 32))):
            with self.subTest(check="check" if run_result is self.foretold else "run"):
                diff = run_result["older"]["diff"]
                self.assertEqual(diff["before"], "installed: %s\n" % OLD_DATE)
                self.assertEqual(diff["after"], "installed: %s\nimage: /var/drovik/dvkw19.rom %s\n"
                                 % (IMAGE_DATE, image))
        diff = self.foretold["current"]["diff"]
        self.assertEqual(diff["before"], "installed: %s\n" % IMAGE_DATE)
        self.assertTrue(diff["after"].startswith("installed: %s\n" % IMAGE_DATE))

    def test_install_runs_silent_without_reboot_and_reports_the_json(self):
        older = self.first["older"]
        self.assertEqual((older["changed"], older["rc"], older["outcome"]), (True, 2, "installed"))
        self.assertTrue(older["reboot_required"])
        self.assertEqual(older["result"]["exit_status"], 2)
        self.assertEqual(self.standin("older")["calls"][1], ["--silent", "--no-reboot", "--json"])
        current = self.first["current"]
        self.assertEqual((current["changed"], current["rc"], current["outcome"]),
                         (False, 0, "up-to-date"))
        self.assertFalse(current["reboot_required"])

    def test_the_image_has_one_shape_for_every_command(self):
        image = {"file": "/var/drovik/dvkw19.rom", "date": IMAGE_DATE}
        for label, got, more in (
                ("install", self.first["older"],
                 {"sha256": "ab" * 32, "file_sha256": "cd" * 32, "signature": "not-required"}),
                ("dry run", self.foretold["older"],
                 {"sha256": None, "file_sha256": None, "signature": "not-required"}),
                ("verify", self.verified["older"],
                 {"sha256": None, "file_sha256": None, "signature": None})):
            with self.subTest(command=label):
                self.assertEqual(got["image"], dict(image, **more))

    def test_a_failed_post_update_step_fails_and_asks_for_no_reboot(self):
        # dvksetup wrote the image and reports it installed, but no reboot may follow
        # before the step is run by hand.
        got = self.first["post-update"]
        self.assertTrue(got["failed"])
        self.assertTrue(got["changed"])
        self.assertEqual((got["rc"], got["outcome"], got["post_update"]), (2, "installed", "failed"))
        self.assertFalse(got["reboot_required"])
        self.assertIn("post-update step failed", got["msg"])
        self.assertEqual(self.first["older"]["post_update"], "not-needed")

    def test_a_held_signal_fails_and_says_what_the_flash_holds(self):
        got = self.first["held-signal"]
        self.assertEqual((got["failed"], got["changed"], got["rc"], got["outcome"]),
                         (True, True, 143, "interrupted"))
        self.assertEqual(got["msg"], "failed: the session was interrupted by signal 15, held "
                         "until the update was complete (exit status 143); %s is installed "
                         "over %s, a reboot finishes it" % (IMAGE_DATE, OLD_DATE))

    def test_a_second_run_changes_nothing(self):
        for name in ("older", "current"):
            with self.subTest(host=name):
                got = self.second[name]
                self.assertEqual((got["changed"], got.get("failed", False), got["outcome"]),
                                 (False, False, "up-to-date"), got)

    def test_a_failure_carries_the_restore_command(self):
        for got in (self.first["failing"], self.second["failing"]):
            self.assertTrue(got["failed"])
            self.assertTrue(got["changed"])  # the flash was written
            self.assertEqual(got["rc"], 1)
            self.assertEqual(got["restore_command"], STANDIN_RESTORE)
            self.assertIn(STANDIN_RESTORE, got["msg"])
            self.assertFalse(got["reboot_required"])

    def test_no_json_is_a_clear_failure(self):
        # Output that is no JSON; a dvksetup that does not know the install's options.
        wanted = {
            "garbage": "%s --silent gave no JSON result (exit status 2): "
                       "console text the module must not read" % STANDIN,
            "before-json": "%s --silent gave no JSON result (exit status 1): dvksetup: "
                           "unknown or ambiguous option '--no-reboot' / Try 'dvksetup --help' "
                           "for more information." % STANDIN,
            # A report whose members may mean something else is not read.
            "newer-schema": "%s reports schema 2; this module reads schema 1" % STANDIN,
        }
        for name, msg in wanted.items():
            with self.subTest(host=name):
                got = self.first[name]
                self.assertTrue(got["failed"])
                self.assertFalse(got["changed"])
                self.assertEqual(got["msg"], msg)

    def test_verify_compares_and_reads_the_smbios_date(self):
        self.assertFalse(self.verified["older"].get("failed", False), self.verified["older"])
        self.assertEqual(self.verified["older"]["installed_date"], IMAGE_DATE)
        self.assertEqual(self.verified["older"]["outcome"], "equal")
        self.assertEqual(self.standin("older")["calls"][-2:], [["--verify", "--json"],
                                                               ["--dry-run", "--json"]])
        self.assertTrue(self.verified["failing"]["failed"])
        self.assertEqual(self.verified["failing"]["outcome"], "differs")

    def test_arguments_are_checked_before_anything_runs(self):
        for label, name, text in (("bad", "older", "force"),
                                  ("exclusive", "current", "mutually exclusive")):
            with self.subTest(case=label):
                got = self.bad[name]
                self.assertTrue(got["failed"])
                self.assertIn(text, got["msg"])
                # Neither case reached the program.
                self.assertEqual(len(self.standin(name)["calls"]), self.calls_before_bad[name])


class RoleTest(StandinCase):
    """The role over three hosts: the canary and a failing host in the first batch, one
    host in the batch after it."""

    HOSTS = [("canary", "older"), ("bad", "failing"), ("later", "older")]

    @classmethod
    def setUpClass(cls):
        cls.start("dvk-ansible-role-")
        cls.make_standin_fleet(cls.HOSTS)
        # No keys and signatures: the rollout test has them.
        unsigned = os.path.join(cls.tmp, "unsigned")
        os.mkdir(unsigned)
        cls.image = shutil.copy(cls.image, unsigned)
        cls.key = None
        # The canary has the data files already; the others would get them first.
        for path in (cls.record, cls.image):
            shutil.copy(path, cls.machine("canary", "var", "drovik"))
        cls.check = cls.run_playbook(os.path.join(cls.tmp, "logs-check"), ["100%"],
                                     options=["--check"])
        cls.after_check = {name: cls.standin(name) for name, _ in cls.HOSTS}
        cls.data_after_check = {name: cls.data_directory(name) for name, _ in cls.HOSTS}
        cls.log_dir = os.path.join(cls.tmp, "logs")
        cls.result = cls.run_playbook(cls.log_dir, [2, "100%"])
        cls.after_first = {name: cls.standin(name) for name, _ in cls.HOSTS}
        cls.reboots_after_first = {name: len(cls.journal_reboots(name)) for name, _ in cls.HOSTS}
        cls.set_standin("bad", dict(cls.standin("bad"), fails=False))
        cls.second = cls.run_playbook(os.path.join(cls.tmp, "logs-2"), [2, "100%"])

    def test_check_mode_cannot_foretell_a_host_without_its_data(self):
        self.assertEqual(self.check.returncode, 0, self.check.stderr)
        hosts, report, _ = self.summary(os.path.join(self.tmp, "logs-check"))
        self.assertTrue(report["check_mode"])
        self.assertEqual(hosts["canary"]["result"], "would install")
        for name in ("bad", "later"):
            with self.subTest(host=name):
                self.assertEqual(hosts[name]["result"], "cannot foretell")
                self.assertIn("not on the host yet", hosts[name]["outcome"])
                self.assertEqual(self.after_check[name].get("calls", []), [])
                self.assertEqual(self.data_after_check[name], {})
        self.assertEqual(self.after_check["canary"]["calls"], [["--dry-run", "--json"]])

    def test_a_failing_host_stops_the_later_batches(self):
        self.assertEqual(self.result.returncode, 2, self.result.stderr)
        hosts, _, table = self.summary(self.log_dir)
        self.assertEqual([hosts[n]["result"] for n, _ in self.HOSTS],
                         ["installed", "failed", "not started"])
        self.assertEqual(hosts["bad"]["restore_command"], STANDIN_RESTORE)
        self.assertIn(STANDIN_RESTORE, hosts["bad"]["outcome"])
        self.assertIn("restore it with: " + STANDIN_RESTORE, table)
        self.assertNotIn("calls", self.after_first["later"])
        self.assertIsNone(hosts["later"]["log"])
        # The failed host is not rebooted.
        self.assertEqual(self.reboots_after_first, {"canary": 1, "bad": 0, "later": 0})

    def test_installed_host_is_rebooted_verified_and_dated_in_the_summary(self):
        hosts, _, _ = self.summary(self.log_dir)
        canary = hosts["canary"]
        self.assertEqual((canary["before"], canary["after"], canary["image"]),
                         (OLD_DATE, IMAGE_DATE, IMAGE_DATE))
        self.assertEqual(canary["outcome"], INSTALLED_OUTCOME)
        calls = self.after_first["canary"]["calls"]
        self.assertEqual(calls[-3:], [["--silent", "--no-reboot", "--json"],
                                      ["--verify", "--json"], ["--dry-run", "--json"]])
        self.assertEqual(canary["log"], os.path.join(self.log_dir, "canary", "dvksetup.log"))
        self.assertEqual(read(canary["log"]), "stand-in session: installed\n")

    def test_run_again_after_the_fix_goes_on(self):
        self.assertEqual(self.second.returncode, 0, self.second.stderr)
        hosts, _, _ = self.summary(os.path.join(self.tmp, "logs-2"))
        self.assertEqual([hosts[n]["result"] for n, _ in self.HOSTS],
                         ["nothing", "installed", "installed"])
        self.assertEqual((hosts["canary"]["before"], hosts["canary"]["after"]),
                         (IMAGE_DATE, IMAGE_DATE))


class UnreachableTest(StandinCase):
    """A canary that does not answer: the summary is written and the rollout stops."""

    @classmethod
    def setUpClass(cls):
        cls.start("dvk-ansible-unreachable-")
        cls.make_standin_fleet([("canary", "older"), ("next", "older")])
        os.rename(cls.machine("canary", "machine"), cls.machine("canary", "machine.away"))
        cls.log_dir = os.path.join(cls.tmp, "logs")
        cls.result = cls.run_playbook(cls.log_dir, [1, "100%"])

    def test_summary_is_written_and_later_batches_not_started(self):
        # A failed host, not an unreachable one, so that the play stops.
        self.assertEqual(self.result.returncode, 2, self.result.stderr)
        hosts, _, table = self.summary(self.log_dir)
        self.assertEqual(hosts["canary"]["result"], "unreachable")
        self.assertIn("is not a simulated server", hosts["canary"]["outcome"])
        self.assertEqual(hosts["next"]["result"], "not started")
        self.assertIn("unreachable", table)
        self.assertNotIn("calls", self.standin("next"))


class StopsAnsweringTest(StandinCase):
    """A canary that answers its first tasks, then no more (its dvksim refuses every run
    that makes a remote temporary folder, as the first file copy does)."""

    @classmethod
    def setUpClass(cls):
        cls.start("dvk-ansible-stops-")
        flaky = os.path.join(cls.tmp, "dvksim-flaky")
        with open(flaky, "w") as stream:
            stream.write('#!/bin/sh\ncase "$*" in *ansible-tmp*)\n'
                         '    echo "dvksim run: refused: the machine stopped answering" >&2\n'
                         '    exit 125 ;;\nesac\nexec %s "$@"\n' % cls.dvksim)
        os.chmod(flaky, 0o755)
        cls.make_fleet([dict(OLDER_W19, name="canary", vars={"dvksim_executable": flaky}),
                        dict(OLDER_W19, name="next")],
                       ["--program", STANDIN, "--ro-bind", HERE])
        for name in ("canary", "next"):
            cls.set_standin(name, STANDIN_STATES["older"])
        cls.log_dir = os.path.join(cls.tmp, "logs")
        cls.result = cls.run_playbook(cls.log_dir, [1, "100%"])

    def test_summary_is_written_and_later_batches_not_started(self):
        self.assertEqual(self.result.returncode, 2, self.result.stderr)
        hosts, _, _ = self.summary(self.log_dir)
        self.assertEqual(hosts["canary"]["result"], "unreachable")
        self.assertIn("stopped answering before dvksetup ran", hosts["canary"]["outcome"])
        self.assertEqual(hosts["next"]["result"], "not started")
        for name in ("canary", "next"):
            self.assertNotIn("calls", self.standin(name))


class FleetScriptTest(unittest.TestCase):
    """dvksim_fleet.py against a build tree and against installed packages."""

    def test_layouts(self):
        # (prefix, wanted program, binds, environment); a build tree has bin/dvksetup.
        self.assertEqual(dvksim_fleet.build_layout("/usr"),
                         {"dvksim": "/usr/bin/dvksim", "program": "/usr/sbin/dvksetup",
                          "binds": [], "environment": {}})
        self.assertEqual(dvksim_fleet.build_layout(ARGS.build),
                         {"dvksim": os.path.join(ARGS.build, "bin", "dvksim"),
                          "program": os.path.join(ARGS.build, "bin", "dvksetup"),
                          "binds": [ARGS.build],
                          "environment": {"LD_LIBRARY_PATH": os.path.join(ARGS.build, "lib")}})

    def test_inventory_of_an_installed_prefix(self):
        tmp = tempfile.mkdtemp(prefix="dvk-fleet-script-")
        self.addCleanup(shutil.rmtree, tmp, True)
        prefix = os.path.join(tmp, "usr")
        for folder, name in (("bin", "dvksim"), ("sbin", "dvksetup")):
            os.makedirs(os.path.join(prefix, folder))
            with open(os.path.join(prefix, folder, name), "w") as stream:
                stream.write("#!/bin/sh\nexit 0\n")  # dvksim init: the machine is made
            os.chmod(os.path.join(prefix, folder, name), 0o755)
        done = run([sys.executable, os.path.join(ARGS.ansible_dir, "dvksim_fleet.py"),
                    "--build", prefix, "--out", os.path.join(tmp, "fleet"), "-"],
                   input=json.dumps({"hosts": [{"name": "a"}]}))
        self.assertEqual(done.returncode, 0, done.stderr)
        inventory = read(done.stdout.strip())
        self.assertIn('dvksetup_program: "%s/sbin/dvksetup"' % prefix, inventory)
        self.assertIn('dvksim_executable: "%s/bin/dvksim"' % prefix, inventory)
        self.assertIn('dvksim_ro_binds: ["%s"]' % prefix, inventory)
        self.assertIn("dvksetup_environment: {}", inventory)
        self.assertIn('ansible_connection: "drovik.firmware.dvksim"', inventory)


class ConnectionTest(unittest.TestCase):
    def test_a_folder_that_is_no_machine_is_unreachable(self):
        ansible = shutil.which("ansible")
        self.assertIsNotNone(ansible, "ansible (Debian package ansible-core) is not installed")
        tmp = tempfile.mkdtemp(prefix="dvk-ansible-")
        self.addCleanup(shutil.rmtree, tmp, True)
        os.mkdir(os.path.join(tmp, "not-a-machine"))
        inventory = os.path.join(tmp, "inventory.ini")
        with open(inventory, "w") as stream:
            stream.write("lost dvksim_root=%s ansible_connection=drovik.firmware.dvksim "
                         "dvksim_executable=%s\n"
                         % (os.path.join(tmp, "not-a-machine"),
                            os.path.join(ARGS.build, "bin", "dvksim")))
        env = ansible_environment(tmp)
        done = run([ansible, "-i", inventory, "lost", "-m", "ansible.builtin.ping"],
                   cwd=tmp, env=env, timeout=300)
        self.assertEqual(done.returncode, 4, done.stdout + done.stderr)  # unreachable
        self.assertIn("is not a simulated server", done.stdout)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--ansible-dir", required=True)
    parser.add_argument("--collections", required=True,
                        help="collections path holding the built drovik.firmware")
    ARGS, rest = parser.parse_known_args()
    ARGS.collections = os.path.abspath(ARGS.collections)
    ARGS.build = os.path.abspath(ARGS.build)
    ARGS.ansible_dir = os.path.abspath(ARGS.ansible_dir)
    if shutil.which("ansible-playbook") is None:
        sys.exit("ansible-playbook is not installed (Debian package ansible-core; "
                 "tools/install-deps.sh installs it)")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Rolls a firmware update out with ansible-playbook over a fleet of simulated servers.

The playbook and role of contrib/ansible reach each server through the dvksim connection
plugin. The fleet mixes older, current and unsupported servers with one whose flash chip
has a stuck bit and one that seems not to reboot after its update; both sit in the third
of four batches, so the rollout has to stop there and leave the fourth batch alone. On one
older server the reboot cuts the connection before dvksetup's exit status comes back, as
on a real server it can: the role then has to judge the outcome by the session log.
The same fleet is rolled out again with the two causes fixed (the rollout goes on and
ends), and a third time, which must change nothing. A smaller fleet runs in check mode,
which must change nothing either and foretell which hosts would install.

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

# Host, batch, state, in rollout order. The batch sizes give the playbook's serial.
FLEET = [
    ("w19-canary", 1, "older"),
    ("w19-current-a", 2, "current"),
    ("x55-unsupported-a", 2, "unsupported"),
    ("w19-older-b", 2, "older"),
    ("w19-cut-off", 2, "cut"),
    ("w19-stuck", 3, "stuck"),
    ("w19-older-c", 3, "older"),
    ("w19-no-reboot", 3, "no-reboot"),
    ("w19-older-d", 4, "older"),
    ("w19-current-b", 4, "current"),
    ("x55-unsupported-b", 4, "unsupported"),
]
FAILING_BATCH = 3

OLDER_W19 = {"rom_name": "W19 v1.0", "rom_date": OLD_DATE}
INSTALLED_TEXT = "Installation was completed successfully."
INSTALLED_OUTCOME = "installed %s over %s, host rebooted" % (IMAGE_DATE, OLD_DATE)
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
              "failed: installing %s over %s did not complete" % (IMAGE_DATE, OLD_DATE)),
    "no-reboot": (OLDER_W19, INSTALLED_TEXT,
                  "failed: %s was installed over %s but the host did not reboot"
                  % (IMAGE_DATE, OLD_DATE)),
}
FAILING_STATES = ("stuck", "no-reboot")
# Host variables by state: the reboot cuts the connection; a boot token that stays.
STATE_VARS = {
    "cut": {"dvksim_reboot_cuts_connection": True},
    "no-reboot": {"dvksetup_boot_token_command": "echo unchanged"},
}

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "contrib", "ansible"))
import dvksim_fleet  # noqa: E402  (the fleet's boot token)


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
    def make_fleet(cls, hosts):
        """The machines of hosts (dvksim_fleet.py's host objects), which know the image."""
        fleet_json = os.path.join(cls.tmp, "fleet.json")
        with open(fleet_json, "w") as stream:
            json.dump({"known_images": [cls.image], "hosts": hosts}, stream)
        cls.fleet_dir = os.path.join(cls.tmp, "fleet")
        done = run([sys.executable, os.path.join(ARGS.ansible_dir, "dvksim_fleet.py"),
                    "--build", ARGS.build, "--out", cls.fleet_dir, fleet_json])
        if done.returncode != 0:
            raise RuntimeError("dvksim_fleet.py: " + done.stderr)
        cls.inventory = done.stdout.strip()

    @classmethod
    def run_playbook(cls, log_dir, serial, more=None, options=()):
        extra = {
            "dvksetup_serial": serial,
            "dvksetup_config_records": [cls.record],
            "dvksetup_images": [cls.image],
            "dvksetup_trusted_keys": [cls.key],
            "dvksetup_log_dir": log_dir,
        }
        extra.update(more or {})
        argv = [cls.playbook_bin, "-i", cls.inventory,
                os.path.join(ARGS.ansible_dir, "dvksetup-rollout.yml"), "-e", json.dumps(extra)]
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
        # What the first run left, before the runs after it change the machines.
        cls.after_first = {name: cls.host_state(name) for name, _, _ in FLEET}
        cls.first_summary = cls.summary(cls.log_dir)

        # The causes fixed: the chip's stuck bit is gone, the boot token is the fleet's.
        with open(cls.machine("w19-stuck", "faults"), "w"):
            pass
        fixed = {"dvksetup_boot_token_command": dvksim_fleet.BOOT_TOKEN_COMMAND}
        cls.second = cls.run_playbook(os.path.join(cls.tmp, "logs-2"), cls.serial, fixed)
        cls.flash_lines = {name: len([l for l in cls.journal(name) if l.startswith("flash ")])
                           for name, _, _ in FLEET}
        cls.third = cls.run_playbook(os.path.join(cls.tmp, "logs-3"), cls.serial, fixed)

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
                self.assertEqual(recap[name]["unreachable"], 0)
                # The cut-off run counts as ignored, not as unreachable.
                self.assertEqual(recap[name]["ignored"], 1 if state == "cut" else 0)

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
                # The session's version lines: an unsupported server has none to show.
                known = state != "unsupported"
                self.assertEqual(entry["old_date"], STATES[state][0]["rom_date"] if known else "Unknown")
                self.assertEqual(entry["new_date"], IMAGE_DATE if known else "Unknown")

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

    def test_third_run_changes_nothing(self):
        self.assertEqual(self.third.returncode, 0, self.third.stderr)
        recap = self.recap(self.third)
        outcomes = self.outcomes(self.third)
        self.assertEqual(sorted(recap), sorted(name for name, _, _ in FLEET))
        for name, _, _ in FLEET:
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
            "w19-older-no-data": ("nothing", "nothing would be installed"),
        }
        for name, (result, start) in wanted.items():
            with self.subTest(host=name):
                self.assertEqual(hosts[name]["result"], result, hosts[name])
                self.assertTrue(hosts[name]["outcome"].startswith(start), hosts[name])
                self.assertIsNone(hosts[name]["log"])
        self.assertIn("seen before the records and images are copied",
                      hosts["w19-older-no-data"]["outcome"])
        # A host that would install nothing because a support check refuses names that
        # check: here the record of its family, which is not on the host.
        refusals = {
            "x55-unsupported": "(record check: /var/drovik/DVKSFX55.CFG: cannot be opened",
            "w19-older-no-data": "(record check: /var/drovik/DVKSFW19.CFG: cannot be opened",
        }
        for name, refusal in refusals.items():
            with self.subTest(host=name):
                self.assertIn(refusal, hosts[name]["outcome"])
        self.assertEqual((hosts["w19-older"]["old_date"], hosts["w19-older"]["new_date"]),
                         (OLD_DATE, IMAGE_DATE))


class ConnectionTest(unittest.TestCase):
    def test_a_folder_that_is_no_machine_is_unreachable(self):
        ansible = shutil.which("ansible")
        self.assertIsNotNone(ansible, "ansible (Debian package ansible-core) is not installed")
        tmp = tempfile.mkdtemp(prefix="dvk-ansible-")
        self.addCleanup(shutil.rmtree, tmp, True)
        os.mkdir(os.path.join(tmp, "not-a-machine"))
        inventory = os.path.join(tmp, "inventory.ini")
        with open(inventory, "w") as stream:
            stream.write("lost dvksim_root=%s ansible_connection=dvksim dvksim_executable=%s\n"
                         % (os.path.join(tmp, "not-a-machine"),
                            os.path.join(ARGS.build, "bin", "dvksim")))
        env = ansible_environment(tmp)
        env["ANSIBLE_CONNECTION_PLUGINS"] = os.path.join(ARGS.ansible_dir, "connection_plugins")
        done = run([ansible, "-i", inventory, "lost", "-m", "ansible.builtin.ping"],
                   cwd=tmp, env=env, timeout=300)
        self.assertEqual(done.returncode, 4, done.stdout + done.stderr)  # unreachable
        self.assertIn("is not a simulated server", done.stdout)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--ansible-dir", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.build = os.path.abspath(ARGS.build)
    ARGS.ansible_dir = os.path.abspath(ARGS.ansible_dir)
    if shutil.which("ansible-playbook") is None:
        sys.exit("ansible-playbook is not installed (Debian package ansible-core; "
                 "tools/install-deps.sh installs it)")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

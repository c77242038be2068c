#!/usr/bin/env python3
"""Rolls a firmware update out with ansible-playbook over a fleet of simulated servers.

The playbook and role of contrib/ansible reach each server through the dvksim connection
plugin. The fleet mixes older, current and unsupported servers with one whose flash chip
has a stuck bit and one that seems not to reboot after its update; both sit in the third
of four batches, so the rollout has to stop there and leave the fourth batch alone. On one
older server the reboot cuts the connection before dvksetup's exit status comes back, as
on a real server it can: the role then has to judge the outcome by the session log.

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


class RolloutTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.playbook_bin = shutil.which("ansible-playbook")
        cls.tmp = tempfile.mkdtemp(prefix="dvk-ansible-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, True)
        cls.bin = os.path.join(ARGS.build, "bin")
        cls.dvksim = os.path.join(cls.bin, "dvksim")
        cls.make_firmware()
        cls.make_fleet()
        cls.run_rollout()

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
    def stuck_bit_fault(cls):
        new = read(cls.new_raw, "rb")
        offset = STUCK_SECTOR * 0x10000 + 0x123
        while new[offset] == 0xFF:
            offset += 1
        bit = next(b for b in range(8) if not new[offset] & (1 << b))
        return "flash.stuck_bit=0x%X:%d" % (FLASH_BASE + offset, bit)

    @classmethod
    def make_fleet(cls):
        hosts = []
        for name, _, state in FLEET:
            host = dict(STATES[state][0], name=name, product="Drovik W19",
                        flash=cls.old_raw)
            if state == "stuck":
                host["faults"] = [cls.stuck_bit_fault()]
            if state in STATE_VARS:
                host["vars"] = STATE_VARS[state]
            hosts.append(host)
        fleet_json = os.path.join(cls.tmp, "fleet.json")
        with open(fleet_json, "w") as stream:
            json.dump({"hosts": hosts}, stream)
        cls.fleet_dir = os.path.join(cls.tmp, "fleet")
        done = run([sys.executable, os.path.join(ARGS.ansible_dir, "dvksim_fleet.py"),
                    "--build", ARGS.build, "--out", cls.fleet_dir, fleet_json])
        if done.returncode != 0:
            raise RuntimeError("dvksim_fleet.py: " + done.stderr)
        cls.inventory = done.stdout.strip()

    @classmethod
    def run_rollout(cls):
        batches = [batch for _, batch, _ in FLEET]
        serial = [batches.count(b) for b in sorted(set(batches))][:-1] + ["100%"]
        cls.log_dir = os.path.join(cls.tmp, "logs")
        extra = {
            "dvksetup_serial": serial,
            "dvksetup_config_records": [cls.record],
            "dvksetup_images": [cls.image],
            "dvksetup_trusted_keys": [cls.key],
            "dvksetup_log_dir": cls.log_dir,
        }
        argv = [cls.playbook_bin, "-i", cls.inventory,
                os.path.join(ARGS.ansible_dir, "dvksetup-rollout.yml"), "-e", json.dumps(extra)]
        cls.result = run(argv, cwd=cls.tmp, env=ansible_environment(cls.tmp), timeout=900)
        # ctest shows this when the test fails.
        print(cls.result.stdout)
        print(cls.result.stderr, file=sys.stderr)

    def machine(self, name, *parts):
        return os.path.join(self.fleet_dir, "machines", name, *parts)

    def flash_matches(self, name, raw):
        done = run([self.dvksim, "show", self.machine(name), "--image", raw])
        return done.returncode == 0 and "flash verified" in done.stdout

    def unlock_calls(self, name):
        """How often the simulated ROM driver was asked to unlock the flash."""
        shown = run([self.dvksim, "show", self.machine(name)]).stdout
        m = re.search(r"^rom driver calls:.*\bunlock (\d+)", shown, re.M)
        return int(m.group(1)) if m else None

    def journal_reboots(self, name):
        return [l for l in read(self.machine(name, "journal")).splitlines()
                if l.split(" ")[0] == "reboot"]

    def recap(self):
        """Host name -> counts of the PLAY RECAP."""
        hosts = {}
        for line in self.result.stdout.splitlines():
            m = re.match(r"^(\S+)\s+:\s+((?:\w+=\d+\s*)+)$", line)
            if m:
                hosts[m.group(1)] = {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", m.group(2))}
        return hosts

    def outcomes(self):
        """Host name -> the outcome line the role reported for it."""
        return dict(re.findall(r'^\s*"msg": "([\w.-]+): (.*)"$', self.result.stdout, re.M))

    def hosts_that_ran(self):
        return [(n, s) for n, b, s in FLEET if b <= FAILING_BATCH]

    def test_play_fails_on_the_failing_hosts_only(self):
        # ansible-playbook's status for failed hosts; the hosts of the last batch never
        # started.
        self.assertEqual(self.result.returncode, 2, self.result.stderr)
        recap = self.recap()
        self.assertEqual(sorted(recap), sorted(n for n, _ in self.hosts_that_ran()))
        for name, state in self.hosts_that_ran():
            with self.subTest(host=name):
                self.assertEqual(recap[name]["failed"], 1 if state in FAILING_STATES else 0)
                self.assertEqual(recap[name]["unreachable"], 0)
                # The cut-off run counts as ignored, not as unreachable.
                self.assertEqual(recap[name]["ignored"], 1 if state == "cut" else 0)

    def test_hosts_that_ran_end_as_their_state_says(self):
        new_image, old_image = self.new_raw, self.old_raw
        outcomes = self.outcomes()
        for name, state in self.hosts_that_ran():
            with self.subTest(host=name, state=state):
                self.assertTrue(outcomes.get(name, "").startswith(STATES[state][2]),
                                outcomes.get(name))
                reboots = self.journal_reboots(name)
                if state in ("older", "cut", "no-reboot"):
                    self.assertTrue(self.flash_matches(name, new_image))
                    self.assertEqual(len(reboots), 1)
                    self.assertEqual(self.unlock_calls(name), 1)
                    self.assertTrue(os.listdir(self.machine(name, "var", "drovik", "backup")))
                elif state == "stuck":
                    # Three attempts, each one unlocking, erasing, programming, locking.
                    self.assertFalse(self.flash_matches(name, new_image))
                    self.assertEqual(reboots, [])
                    self.assertEqual(self.unlock_calls(name), 3)
                else:
                    self.assertTrue(self.flash_matches(name, old_image))
                    self.assertEqual(reboots, [])
                    self.assertEqual(self.unlock_calls(name), 0)
                    self.assertFalse(os.path.exists(self.machine(name, "var", "drovik", "backup")))

    def test_every_host_that_ran_has_its_log_fetched(self):
        for name, state in self.hosts_that_ran():
            with self.subTest(host=name):
                fetched = os.path.join(self.log_dir, name, "dvksetup.log")
                self.assertTrue(os.path.isfile(fetched))
                self.assertEqual(read(fetched), read(self.machine(name, "var", "log",
                                                                  "dvksetup.log")))
                self.assertIn(STATES[state][1], read(fetched))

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
                self.assertTrue(self.flash_matches(name, self.old_raw))
                self.assertFalse(os.path.exists(self.machine(name, "var", "log", "dvksetup.log")))
                self.assertEqual(os.listdir(self.machine(name, "var", "drovik")), [])
                self.assertEqual(
                    os.listdir(self.machine(name, "etc", "dvksetup", "trusted.d")), [])
                self.assertEqual(self.journal_reboots(name), [])
                self.assertFalse(os.path.exists(os.path.join(self.log_dir, name)))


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

# Ansible connection to a simulated Drovik server: every command runs inside
# "dvksim run ROOT -- /bin/sh -c CMD", files move through the sandbox as well.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
    name: dvksim
    short_description: run tasks inside a simulated Drovik server
    description:
        - Reaches a simulated server made by C(dvksim init) (a machine directory on the
          controller) by running every command under C(dvksim run ROOT -- /bin/sh -c CMD).
          Inside, the machine's physical memory is /dev/mem, its data directory
          /var/drovik, its log folder /var/log, its reboot stub /sbin/reboot and the
          machine directory itself /dvksim.
        - Only /var/drovik, /var/log, /lib/modules/Drovik and /dvksim outlive a command;
          /tmp is new for every command. So the home directory inside is /dvksim by
          default, and Ansible's remote temporary folder (~/.ansible/tmp) lands in the
          machine.
        - Modules run with the controller's /usr/bin/python3, which the sandbox shows
          read-only.
    options:
        root:
            description:
                - The machine directory on the controller. Defaults to the inventory
                  host name.
            type: path
            vars:
                - name: ansible_host
                - name: dvksim_root
        executable:
            description: The dvksim program (a path, or a name looked up in PATH).
            type: str
            default: dvksim
            env:
                - name: DVKSIM_EXECUTABLE
            vars:
                - name: dvksim_executable
        ro_binds:
            description:
                - Host paths bound read-only at the same place inside, for example the
                  build directory whose dvksetup and driver libraries are to run.
            type: list
            elements: path
            default: []
            vars:
                - name: dvksim_ro_binds
        setenv:
            description: Variables set in the environment of every command.
            type: dict
            default: {}
            vars:
                - name: dvksim_setenv
        home:
            description:
                - HOME inside the machine. It must lie in a folder that outlives a
                  command, since the remote temporary folder is made below it.
            type: str
            default: /dvksim
            vars:
                - name: dvksim_home
        remote_user:
            description:
                - Not used. Commands run as root of the simulated machine; the option
                  exists so that an ansible_user meant for real hosts does not move the
                  remote temporary folder to that user's home, which the machine lacks.
            type: str
        reboot_cuts_connection:
            description:
                - Mimic a real server whose reboot cuts the connection before the running
                  command's result comes back. When the machine's reboot stub was called
                  during a command (the journal gained a C(reboot) line), the command has
                  run, but its result is lost and the host counts as unreachable.
            type: boolean
            default: false
            vars:
                - name: dvksim_reboot_cuts_connection
        pipelining:
            description: Send modules on standard input instead of copying them first.
            type: boolean
            default: true
            env:
                - name: ANSIBLE_PIPELINING
            vars:
                - name: ansible_pipelining
"""

import os
import shlex
import shutil
import subprocess

from ansible.errors import AnsibleConnectionFailure, AnsibleError, AnsibleFileNotFound
from ansible.module_utils.common.text.converters import to_bytes, to_native, to_text
from ansible.plugins.connection import ConnectionBase
from ansible.utils.display import Display

display = Display()

# dvksim run exits with 125 and says so on standard error when the sandbox refused to
# start; nothing ran then.
REFUSED_STATUS = 125
REFUSED_TEXT = b"dvksim run: refused"
SHELL = "/bin/sh"


class Connection(ConnectionBase):
    """Commands and file copies through dvksim run."""

    transport = "dvksim"
    has_pipelining = True
    has_tty = False

    def __init__(self, *args, **kwargs):
        super(Connection, self).__init__(*args, **kwargs)
        self._root = None
        self._dvksim = None

    def _connect(self):
        if self._connected:
            return self
        root = self.get_option("root") or self._play_context.remote_addr
        if not root:
            raise AnsibleConnectionFailure("dvksim: no machine directory (set dvksim_root)")
        root = os.path.abspath(os.path.expanduser(root))
        if not os.path.isfile(os.path.join(root, "machine")):
            raise AnsibleConnectionFailure(
                "dvksim: %s is not a simulated server (no machine file)" % root
            )
        executable = self.get_option("executable")
        found = executable if os.sep in executable else shutil.which(executable)
        if not found or not os.access(found, os.X_OK):
            raise AnsibleConnectionFailure("dvksim: program %s not found" % executable)
        self._root = root
        self._dvksim = found
        display.vvv("DVKSIM MACHINE %s" % root, host=self._play_context.remote_addr)
        self._connected = True
        return self

    def _run_argv(self, command):
        """The dvksim run command line for one shell command inside the machine."""
        argv = [self._dvksim, "run", self._root]
        for path in self.get_option("ro_binds") or []:
            argv += ["--ro-bind", os.path.abspath(path)]
        argv += ["--setenv", "HOME=%s" % self.get_option("home")]
        for name, value in sorted((self.get_option("setenv") or {}).items()):
            argv += ["--setenv", "%s=%s" % (name, value)]
        argv += ["--", SHELL, "-c", command]
        return argv

    def _run(self, command, stdin=None, stdout=subprocess.PIPE):
        argv = self._run_argv(command)
        display.vvvvv("DVKSIM RUN %s" % " ".join(shlex.quote(a) for a in argv),
                      host=self._play_context.remote_addr)
        try:
            process = subprocess.Popen(
                argv,
                stdin=subprocess.PIPE if isinstance(stdin, bytes) else stdin,
                stdout=stdout,
                stderr=subprocess.PIPE,
            )
        except OSError as e:
            raise AnsibleConnectionFailure("dvksim: cannot start %s: %s" % (argv[0], to_native(e)))
        out, err = process.communicate(stdin if isinstance(stdin, bytes) else None)
        if process.returncode == REFUSED_STATUS and err.startswith(REFUSED_TEXT):
            raise AnsibleConnectionFailure(to_native(err.strip()))
        return process.returncode, out if out is not None else b"", err

    def _reboots(self):
        """How often the machine's reboot stub has been called."""
        try:
            with open(os.path.join(self._root, "journal"), "rb") as journal:
                return sum(1 for line in journal if line.split(b" ")[0].strip() == b"reboot")
        except OSError:
            return 0

    def exec_command(self, cmd, in_data=None, sudoable=False):
        super(Connection, self).exec_command(cmd, in_data=in_data, sudoable=sudoable)
        display.vvv("DVKSIM EXEC %s" % to_text(cmd), host=self._play_context.remote_addr)
        cut = self.get_option("reboot_cuts_connection")
        reboots = self._reboots() if cut else 0
        result = self._run(to_text(cmd), stdin=in_data if in_data is not None else b"")
        if cut and self._reboots() > reboots:
            raise AnsibleConnectionFailure(
                "dvksim: %s rebooted during the command; the connection was lost" % self._root
            )
        return result

    def put_file(self, in_path, out_path):
        super(Connection, self).put_file(in_path, out_path)
        display.vvv("DVKSIM PUT %s TO %s" % (in_path, out_path), host=self._play_context.remote_addr)
        if not os.path.isfile(to_bytes(in_path, errors="surrogate_or_strict")):
            raise AnsibleFileNotFound("file or module does not exist: %s" % in_path)
        command = "cat > %s" % shlex.quote(to_text(out_path))
        with open(to_bytes(in_path, errors="surrogate_or_strict"), "rb") as source:
            rc, _, err = self._run(command, stdin=source)
        if rc != 0:
            raise AnsibleError(
                "dvksim: cannot write %s in the machine: %s" % (out_path, to_native(err.strip()))
            )

    def fetch_file(self, in_path, out_path):
        super(Connection, self).fetch_file(in_path, out_path)
        display.vvv("DVKSIM FETCH %s TO %s" % (in_path, out_path), host=self._play_context.remote_addr)
        command = "cat -- %s" % shlex.quote(to_text(in_path))
        with open(to_bytes(out_path, errors="surrogate_or_strict"), "wb") as target:
            rc, _, err = self._run(command, stdout=target)
        if rc != 0:
            raise AnsibleError(
                "dvksim: cannot read %s in the machine: %s" % (in_path, to_native(err.strip()))
            )

    def reset(self):
        # Nothing stays open between commands; a simulated reboot leaves nothing to renew.
        self.close()

    def close(self):
        self._connected = False

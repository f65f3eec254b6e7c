# SPDX-FileCopyrightText: 2026 The clock-report developers
# SPDX-License-Identifier: MIT

"""The caption: a window-title sequence on the controlling terminal, first,
and nothing anywhere else."""

import os
import pty
import select
import shlex
import signal
import subprocess
import tempfile
import termios
import time
import unittest

from settings import DYNAMIC, PROGRAM
from oracle import local_fields, report
from support import checked, command, environment, run_at

NOW = 1797900000
REPORT = report(NOW, local_fields(NOW, "UTC"))
TITLE = b"\x1b]2;clock-report\x07"


def read_all(fd):
    """All that a pseudo-terminal's master gets until the other side closes."""
    data = b""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 1)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:  # EIO once the last slave descriptor is closed
                break
            if not chunk:
                break
            data += chunk
    return data


def exec_program(env):
    """Replaces this (forked) process with the program under test."""
    argv = command(DYNAMIC)
    os.execve(argv[0], argv, env)


def on_terminal(
    term="xterm", stdout_file=None, group="leader", controlling=True, stdin_closed=False, **extra
):
    """Runs the program with a fresh pseudo-terminal, and returns what the
    terminal received and the exit status.

    The terminal is the controlling one unless `controlling` is false; then
    it is only the program's standard output. `group` says where the program
    runs: as the leader of the terminal's foreground process group, as
    another member of it ("member"), or in a process group of its own that
    is not the foreground one ("background"), on a terminal that stops
    background writers (tostop)."""
    env = environment("UTC", NOW, **extra)
    if term is not None:
        env["TERM"] = term
    pid, master = pty.fork() if controlling else _uncontrolled_fork()
    if pid == 0:
        try:
            if stdout_file is not None:
                os.dup2(os.open(stdout_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC), 1)
            if group == "background":
                attributes = termios.tcgetattr(0)
                attributes[3] |= termios.TOSTOP
                termios.tcsetattr(0, termios.TCSANOW, attributes)
            if stdin_closed:
                os.close(0)
            if group != "leader":
                child = os.fork()
                if child == 0:
                    if group == "background":
                        os.setpgid(0, 0)
                    exec_program(env)
                _, status = os.waitpid(child, os.WUNTRACED)
                if os.WIFSTOPPED(status):
                    os.kill(child, signal.SIGKILL)
                    os._exit(99)
                os._exit(os.waitstatus_to_exitcode(status))
            exec_program(env)
        finally:
            os._exit(127)
    data = read_all(master)
    _, status = os.waitpid(pid, 0)
    os.close(master)
    return data, os.waitstatus_to_exitcode(status)


def _uncontrolled_fork():
    master, slave = pty.openpty()
    pid = os.fork()
    if pid == 0:
        os.close(master)
        os.setsid()  # a new session, with no controlling terminal
        for fd in (0, 1, 2):
            os.dup2(slave, fd)
        return 0, -1
    os.close(slave)
    return pid, master


def on_screen(text):
    return text.replace("\n", "\r\n").encode()


class Terminal(unittest.TestCase):
    def test_title_comes_before_the_report(self):
        data, status = on_terminal()
        self.assertEqual(status, 0)
        self.assertEqual(data, TITLE + on_screen(REPORT))

    def test_title_comes_before_the_clock_is_read(self):
        data, status = on_terminal(CLOCK_REPORT_TEST_MARK="<clock read>")
        self.assertEqual((data, status), (TITLE + b"<clock read>" + on_screen(REPORT), 0))

    def test_title_where_the_terminal_opens_as_descriptor_0(self):
        data, status = on_terminal(stdin_closed=True)
        self.assertEqual((data, status), (TITLE + on_screen(REPORT), 0))

    def test_title_from_a_foreground_process_that_does_not_lead_its_group(self):
        # As the programs of a shell's pipeline after the first one.
        data, status = on_terminal(group="member")
        self.assertEqual((data, status), (TITLE + on_screen(REPORT), 0))

    def test_no_title_where_the_terminal_cannot_show_one(self):
        for term in (None, "", "dumb"):
            with self.subTest(TERM=term):
                self.assertEqual(on_terminal(term), (on_screen(REPORT), 0))

    def test_redirected_report_stays_plain(self):
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "out")
            data, status = on_terminal(stdout_file=path)
            self.assertEqual((data, status), (TITLE, 0))
            with open(path, "rb") as file:
                self.assertEqual(file.read(), REPORT.encode())

    def test_no_controlling_terminal_no_title(self):
        # Standard output is a terminal, but not the process's controlling one.
        self.assertEqual(on_terminal(controlling=False), (on_screen(REPORT), 0))

    def test_background_job_is_not_stopped(self):
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "out")
            data, status = on_terminal(stdout_file=path, group="background")
            self.assertEqual((data, status), (b"", 0))
            with open(path, "rb") as file:
                self.assertEqual(file.read(), REPORT.encode())

    def test_no_session_no_title(self):
        result = run_at(NOW, extra={"TERM": "xterm"}, text=False, start_new_session=True)
        self.assertEqual(
            (result.returncode, result.stdout, result.stderr), (0, REPORT.encode(), b"")
        )


class Tmux(unittest.TestCase):
    """The shipped program, in a real terminal emulator's pane."""

    def test_pane_takes_the_caption(self):
        socket = f"clock-report-test-{os.getpid()}"
        tmux = ["tmux", "-L", socket, "-f", "/dev/null"]
        env = {"PATH": "/usr/bin:/bin", "TERM": "xterm", "TZ": "UTC"}

        def ask(*args):
            return checked([*tmux, *args], env=env, timeout=30)

        ask(
            "new-session",
            "-d",
            "-x",
            "100",
            "-y",
            "20",
            shlex.join(command(PROGRAM)) + "; sleep 60",
        )
        try:
            ask("set-option", "-g", "remain-on-exit", "on")
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                screen = ask("capture-pane", "-p")
                if "Time: " in screen:
                    break
                time.sleep(0.1)
            self.assertEqual(ask("display-message", "-p", "#{pane_title}").strip(), "clock-report")
            self.assertIn("Number of sec since January 1,1970:", screen)
            self.assertNotIn("\x1b", screen)
        finally:
            subprocess.run([*tmux, "kill-server"], env=env, capture_output=True, check=False)


if __name__ == "__main__":
    unittest.main()

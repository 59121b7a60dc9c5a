"""The desktop shortcut on a Korean Windows, under Wine in code page 949.

A player's user folders have Hangul names. PowerShell answers the desktop
query in the console's code page, and the command interpreter reads the
fallback batch file in it, so both must meet code page 949, while an ASCII
user folder gets exactly the bytes it always got.

Runs makeShortcut (tests/wine_korean/shortcut_probe.cpp, with the program's
UTF-8 manifest) against a stand-in powershell.exe, then the fallback batch
file with Wine's own cmd. The Wine prefix lives in $KOREAN_WINE_DIR/prefix
and is kept between runs; the host locale ko_KR.UTF-8 comes from
scripts/install-korean-locale.sh.
"""
import importlib.machinery
import importlib.util
import json
import os
import pty
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

WORK = os.environ["KOREAN_WINE_DIR"]
PREFIX = os.path.join(WORK, "prefix")
PROBE = os.environ["KOREAN_PROBE"]
TARGET = os.environ["KOREAN_TARGET"]
POWERSHELL_DIR = os.environ["KOREAN_POWERSHELL_DIR"]
DESKTOP_QUERY = "[Environment]::GetFolderPath('Desktop')"


def load_script_reader():
    """The reader of shortcut scripts from the native stand-in powershell."""
    path = os.environ["STANDIN_POWERSHELL"]
    loader = importlib.machinery.SourceFileLoader("standin_powershell", path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module.statements


read_script = load_script_reader()


def win(path):
    """The Windows form of a host path: the host's root is drive Z:."""
    return "Z:" + path.replace("/", "\\")


def wine_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "LC_ALL", "LC_CTYPE", "LANGUAGE")}
    env.update(LANG="ko_KR.UTF-8", WINEPREFIX=PREFIX, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    env.update(extra)
    return env


def wine(args, cwd, env, on_terminal=False, timeout=300):
    """Runs `args` under Wine; on a pseudo-terminal Wine gives it a console."""
    if not on_terminal:
        return subprocess.run(["wine"] + args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout)
    master, slave = pty.openpty()
    drained = threading.Thread(target=drain, args=(master,), daemon=True)
    drained.start()
    try:
        return subprocess.run(["wine"] + args, cwd=cwd, env=env, stdin=slave, stdout=slave,
                              stderr=slave, timeout=timeout)
    finally:
        os.close(slave)
        drained.join(5)
        os.close(master)


def drain(fd):
    try:
        while os.read(fd, 4096):
            pass
    except OSError:
        pass


def batch_text(folder, target, arguments):
    """The fallback batch file's text, as it has always been composed."""
    def dbl(value):
        return value.replace("%", "%%")
    return ('@echo off\r\ncd /d "' + dbl(folder) + '"\r\nstart "" "' + dbl(target) + '" '
            + dbl(arguments) + "\r\n")


def start_wine():
    """The suite's prefix (kept between runs while Wine stays the same), its
    server and Wine's own services. Their output goes to a log: a daemon
    holding our pipes would make every captured run wait for it."""
    stamp = os.path.join(PREFIX, ".korean-ready")
    version = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout
    fresh = True
    if os.path.exists(stamp):
        with open(stamp) as f:
            fresh = f.read() != version
    if fresh:
        shutil.rmtree(PREFIX, ignore_errors=True)
        os.makedirs(PREFIX)
    env = wine_env()
    with open(os.path.join(WORK, "wine.log"), "ab") as log:
        # The server outlives the gaps between runs; it ends by itself if we
        # do not end it.
        for command in (["wineserver", "-p60"], ["wineboot", "-i"] if fresh else ["wineboot"]):
            subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                           timeout=300, check=True)
    if fresh:
        with open(stamp, "w") as f:
            f.write(version)


class HangulFoldersTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        locales = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.lower()
        if "ko_kr.utf8" not in locales.split():
            raise AssertionError("the host locale ko_KR.UTF-8 is missing: "
                                 "run scripts/install-korean-locale.sh")
        start_wine()
        os.makedirs(os.path.join(WORK, "work"), exist_ok=True)
        pages = wine([win(TARGET), "--code-pages"], WORK, wine_env())
        if pages.stdout.split() != [b"949", b"949"]:
            raise AssertionError("Wine does not run in code page 949: %r" % pages.stdout)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["wineserver", "-k"], env=wine_env())

    def setUp(self):
        self.tmp = tempfile.mkdtemp(dir=os.path.join(WORK, "work"))
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def scenario(self, user, desktop_name, query_status="0", shortcut="make", launcher=False,
                 on_terminal=False, chcp=None):
        """Runs makeShortcut for the user folder `user` whose PowerShell reports
        the desktop `desktop_name` beneath it. Returns the paths involved."""
        s = {}
        s["home"] = os.path.join(self.tmp, "Users", user)
        s["profile_desktop"] = os.path.join(s["home"], "Desktop")
        s["reported"] = os.path.join(s["home"], desktop_name)
        s["base"] = os.path.join(s["home"], "AppData", "Local", "BrambleHolt")
        s["records"] = os.path.join(self.tmp, "records")
        for d in (s["profile_desktop"], s["reported"], s["base"], s["records"]):
            os.makedirs(d, exist_ok=True)
        for name in ("BrambleHolt.exe", "prismlauncher.exe"):
            shutil.copy(TARGET, os.path.join(s["base"], name))
        for d in (s["profile_desktop"], s["reported"]):
            for name in ("BrambleHolt.lnk", "ZELKORA.bat"):
                with open(os.path.join(d, name), "w") as f:
                    f.write("old")

        s["env"] = wine_env(WINEPATH=win(POWERSHELL_DIR), STANDIN_DIR=win(s["records"]),
                            STANDIN_DESKTOP=win(s["reported"]), STANDIN_QUERY_STATUS=query_status,
                            STANDIN_SHORTCUT=shortcut, STANDIN_ANSWER="codepage")
        args = [win(PROBE), "USERPROFILE=" + win(s["home"]),
                "LOCALAPPDATA=" + win(os.path.join(s["home"], "AppData", "Local"))]
        if launcher:
            args.append("--launcher")
        if chcp:
            args = ["cmd", "/c", "chcp %d >nul & %s" % (chcp, " ".join(args))]
        done = wine(args, self.tmp, s["env"], on_terminal=on_terminal)
        self.assertEqual(done.returncode, 0, done)

        s["desktop"] = s["reported"] if query_status == "0" else s["profile_desktop"]
        s["target"] = win(os.path.join(s["base"], "prismlauncher.exe" if launcher
                                       else "BrambleHolt.exe"))
        s["arguments"] = "--launch BrambleHolt" if launcher else ""
        return s

    def check_desktops(self, s):
        """The old names removed from the desktop in use, the other untouched;
        the shortcut script names the desktop in use."""
        other = s["profile_desktop"] if s["desktop"] == s["reported"] else s["reported"]
        for name in ("BrambleHolt.lnk", "ZELKORA.bat"):
            self.assertFalse(os.path.exists(os.path.join(s["desktop"], name)), name)
            with open(os.path.join(other, name)) as f:
                self.assertEqual(f.read(), "old", name)
        with open(os.path.join(s["records"], "powershell.log"), encoding="utf-8") as f:
            calls = [json.loads(line) for line in f]
        self.assertEqual(len(calls), 2)
        self.assertEqual(calls[0], ["-NoProfile", "-Command", DESKTOP_QUERY])
        statements = read_script(calls[1][2])
        self.assertEqual(statements[0][1], [win(os.path.join(s["desktop"], "ZELKORA.lnk"))])
        values = [v for _, vs in statements[1:] for v in vs]
        base = win(s["base"])
        self.assertEqual(values, [s["target"], s["arguments"], base, base + "\\BrambleHolt.ico"])
        self.assertTrue(os.path.exists(os.path.join(s["base"], "BrambleHolt.ico")))

    def run_batch(self, s):
        """Wine's cmd runs the fallback batch file; returns what the target
        recorded: its working directory and arguments."""
        batch = os.path.join(s["desktop"], "BrambleHolt.bat")
        done = wine(["cmd", "/c", win(batch)], self.tmp, s["env"])
        self.assertEqual(done.returncode, 0, done)
        record = os.path.join(s["records"], "target.json")
        deadline = time.monotonic() + 60
        while not os.path.exists(record) and time.monotonic() < deadline:
            time.sleep(0.1)
        with open(record, encoding="utf-8") as f:
            return json.load(f)

    def test_query_answer_in_code_page_949(self):
        """PowerShell's answer arrives in code page 949 and names the desktop
        in use, with or without a console of ours."""
        for on_terminal in (False, True):
            with self.subTest(on_terminal=on_terminal):
                self.tmp = tempfile.mkdtemp(dir=os.path.join(WORK, "work"))
                self.addCleanup(shutil.rmtree, self.tmp, True)
                s = self.scenario("홍길동", os.path.join("OneDrive", "바탕 화면"),
                                  on_terminal=on_terminal)
                with open(os.path.join(s["records"], "answer.bin"), "rb") as f:
                    answer = f.read()
                self.assertEqual(answer, win(s["reported"]).encode("cp949") + b"\r\n")
                self.check_desktops(s)
                self.assertTrue(os.path.exists(os.path.join(s["reported"], "ZELKORA.lnk")))
                self.assertFalse(os.path.exists(os.path.join(s["reported"], "BrambleHolt.bat")))

    def test_query_answer_in_the_consoles_code_page(self):
        """With the console switched to Johab (1361), the answer is read in
        Johab rather than in the system's 949."""
        s = self.scenario("홍길동", "바탕 화면", on_terminal=True, chcp=1361)
        with open(os.path.join(s["records"], "answer.bin"), "rb") as f:
            self.assertEqual(f.read(), win(s["reported"]).encode("johab") + b"\r\n")
        self.check_desktops(s)

    def test_fallback_batch_runs_under_code_page_949(self):
        cases = [
            # user, reported desktop, query status, launcher
            ("홍길동", os.path.join("OneDrive", "바탕 화면"), "0", False),
            ("홍길동", "바탕 화면", "1", True),
            ("kim", os.path.join("OneDrive", "Desktop"), "0", False),
            ("kim", "Desktop2", "1", True),
        ]
        for user, desktop, status, launcher in cases:
            with self.subTest(user=user, query_status=status, launcher=launcher):
                self.tmp = tempfile.mkdtemp(dir=os.path.join(WORK, "work"))
                self.addCleanup(shutil.rmtree, self.tmp, True)
                s = self.scenario(user, desktop, query_status=status, shortcut="fail",
                                  launcher=launcher)
                self.check_desktops(s)
                self.assertFalse(os.path.exists(os.path.join(s["desktop"], "ZELKORA.lnk")))
                with open(os.path.join(s["desktop"], "BrambleHolt.bat"), "rb") as f:
                    written = f.read()
                text = batch_text(win(s["base"]), s["target"], s["arguments"])
                self.assertEqual(written, text.encode("cp949"))
                if user.isascii():
                    # Byte for byte what an ASCII user folder always got.
                    self.assertEqual(written, text.encode("utf-8"))
                ran = self.run_batch(s)
                self.assertEqual(ran["cwd"], win(s["base"]))
                self.assertEqual(ran["args"], s["arguments"].split())

    def test_fallback_batch_outside_code_page_949_stays_utf8(self):
        """A folder name that code page 949 cannot hold (no best-fit "e" for
        the "ë") keeps the batch file in UTF-8."""
        s = self.scenario("Zoë 홍", "Desktop2", query_status="1", shortcut="fail")
        with open(os.path.join(s["desktop"], "BrambleHolt.bat"), "rb") as f:
            written = f.read()
        self.assertEqual(written, batch_text(win(s["base"]), s["target"], "").encode("utf-8"))


if __name__ == "__main__":
    unittest.main()

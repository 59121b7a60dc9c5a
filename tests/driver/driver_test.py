"""The driver through the built program: the error display, the wait for
Enter, and the base directory."""
import os
import subprocess
import tempfile
import time
import unittest

BUILD = os.environ["ZELKORA_BUILD_DIR"]
BAD_CONFIG = os.path.join(BUILD, "tests", "badconfig", "ZELKORA-Setup")
OFFLINE = os.path.join(BUILD, "tests", "offline", "ZELKORA-Setup")

BANNER = "== ZELKORA 설치/실행 ==\n"
PROMPT = "엔터를 누르면 닫힙니다.\n"


def env_with(**values):
    env = dict(os.environ)
    env.update(values)
    return env


class FatalDisplay(unittest.TestCase):
    def test_bad_built_in_document_fails_before_the_banner(self):
        with tempfile.TemporaryDirectory() as home:
            run = subprocess.run([BAD_CONFIG], stdin=subprocess.DEVNULL, capture_output=True,
                                 env=env_with(LOCALAPPDATA=home), timeout=60)
            out = run.stdout.decode("utf-8")
            self.assertEqual(run.returncode, 1)
            self.assertTrue(out.startswith("\n오류: json: "), out)
            self.assertTrue(out.endswith("\n" + PROMPT), out)
            self.assertEqual(out.count("\n"), 3, out)
            self.assertEqual(os.listdir(home), [])

    def test_wait_lasts_until_a_line_feed(self):
        with tempfile.TemporaryDirectory() as home:
            with subprocess.Popen([OFFLINE], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  env=env_with(LOCALAPPDATA=home), cwd=home) as proc:
                seen = b""
                while not seen.endswith(PROMPT.encode()):
                    chunk = proc.stdout.read1(4096)
                    self.assertTrue(chunk, seen)
                    seen += chunk
                proc.stdin.write(b" \t\r")
                proc.stdin.flush()
                time.sleep(0.5)
                self.assertIsNone(proc.poll(), "white space alone must not end the wait")
                proc.stdin.write(b"\n")
                proc.stdin.flush()
                self.assertEqual(proc.wait(timeout=30), 1)

    def test_first_character_that_is_not_white_space_ends_the_wait(self):
        with tempfile.TemporaryDirectory() as home:
            run = subprocess.run([OFFLINE], input=b"x", capture_output=True,
                                 env=env_with(LOCALAPPDATA=home), cwd=home, timeout=60)
            self.assertEqual(run.returncode, 1)


class BaseDirectory(unittest.TestCase):
    def test_empty_localappdata_gives_a_relative_base_directory(self):
        with tempfile.TemporaryDirectory() as cwd:
            run = subprocess.run([OFFLINE], stdin=subprocess.DEVNULL, capture_output=True,
                                 env=env_with(LOCALAPPDATA=""), cwd=cwd, timeout=60)
            out = run.stdout.decode("utf-8")
            self.assertEqual(run.returncode, 1)
            self.assertTrue(out.startswith(BANNER + "[1/4] 런처(Prism Launcher) 내려받는 중...\n"
                                           "\n오류: 런처 설치 실패: Get \"http://127.0.0.1:9/repos/"),
                            out)
            self.assertTrue(os.path.isdir(os.path.join(cwd, "BrambleHolt")))

    def test_unset_localappdata_is_the_same_as_empty(self):
        with tempfile.TemporaryDirectory() as cwd:
            env = env_with()
            env.pop("LOCALAPPDATA", None)
            run = subprocess.run([OFFLINE], stdin=subprocess.DEVNULL, capture_output=True,
                                 env=env, cwd=cwd, timeout=60)
            self.assertEqual(run.returncode, 1)
            self.assertTrue(os.path.isdir(os.path.join(cwd, "BrambleHolt")))

    def test_base_directory_that_cannot_be_made_is_fatal_after_the_banner(self):
        with tempfile.TemporaryDirectory() as home:
            with open(os.path.join(home, "BrambleHolt"), "w") as f:
                f.write("a file in the way")
            run = subprocess.run([OFFLINE], stdin=subprocess.DEVNULL, capture_output=True,
                                 env=env_with(LOCALAPPDATA=home), timeout=60)
            out = run.stdout.decode("utf-8")
            self.assertEqual(run.returncode, 1)
            self.assertTrue(out.startswith(BANNER + "\n오류: mkdir "), out)


if __name__ == "__main__":
    unittest.main()

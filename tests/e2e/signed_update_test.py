"""Whole runs of a keyed build (one that trusts the release and the recovery
test keys) against the stand-in community host, which publishes update
statements signed by openssl: natively, and the Windows exe under Wine (see
harness.py). Only a verified statement may change the installed copy or
the mod; everything else keeps them, with one warning line."""
import hashlib
import json
import os
import shutil
import subprocess
import unittest

from console_lines import (BANNER, CHECKING, DOWNLOADING, INSTALLED, MOD_WARNING, PROMPT,
                           REPLACING, STEP2, STEP3, STEP4)
from harness import RUNNER, Machine, NativeRunner, Services, WineRunner
from statement_check import seal_pem
from statements import TestKey, cert_line, sig_line, signed_part, statement

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.environ["ZELKORA_E2E_KEYED_PROGRAM"]
KEYLESS_PROGRAM = os.environ.get("ZELKORA_E2E_PROGRAM")
NO_EC_PRELOAD = os.environ.get("ZELKORA_NO_EC_PRELOAD", "")

SELF = "/download/ZELKORA-Setup.exe"
SIG = SELF + ".sig"
MANIFEST = "/download/manifest.json"
FIXED_MOD = "/download/brambleholt-ui.jar"
SIGNED_MOD = "/signed/brambleholt-ui.jar"
VERSIONS = ("/v2/project/fabric-api/version"
            "?game_versions=%5B%221.21.11%22%5D&loaders=%5B%22fabric%22%5D")
MOD_BYTES = b"PK\x03\x04 brambleholt-ui signed jar\n"
OLD_MOD = b"PK\x03\x04 brambleholt-ui stand-in jar\n"  # what the fixed address serves
VERSION = "2027.1.1"  # the keyed build's own
FUTURE = 4102444800  # 2100-01-01
PAST = 1735689600  # 2025-01-01

RELEASE, RECOVERY, FOREIGN, NEW = (TestKey(n) for n in ("release", "recovery", "foreign",
                                                        "newrelease"))

MOD_CURRENT = "    모드가 최신입니다.\n"
REFUSED = ("    (주의) 새 버전 정보를 확인할 수 없어 업데이트하지 않았어요. "
           "계속되면 관리자에게 알려 주세요.\n")
NOT_OURS = ("    (주의) 새 버전 정보가 이 프로그램 것이 아니어서 업데이트하지 않았어요. "
            "관리자에게 알려 주세요.\n")
ROLLBACK = ("    (주의) 새 버전 정보가 지금 버전보다 오래되어 업데이트하지 않았어요. "
            "관리자에게 알려 주세요.\n")
FROZEN = "    (주의) 업데이트 정보가 2025-01-01 이후로 갱신되지 않았어요. 관리자에게 알려 주세요.\n"
DIFFERS = ("    (주의) 받은 새 버전이 서명된 정보와 달라 업데이트하지 않았어요. "
           "잠시 뒤 다시 실행해 주세요.\n")
FACILITY = "    (주의) 이 PC에서 서명을 확인하지 못해 업데이트하지 않았어요. 관리자에게 이 줄을 알려 주세요: "
NO_STATEMENT = "     서명이 확인된 업데이트 정보가 없어 모드를 받지 않았어요.\n"
LATER = BANNER + CHECKING  # a run of the installed copy, up to its update check
REST = INSTALLED + STEP2 + STEP3  # from step 1 to the mod step's own lines
# The mod step of a run without a verified statement, a jar on disk.
MOD_KEPT = MOD_WARNING + NO_STATEMENT


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class SignedUpdates(unittest.TestCase):
    def setUp(self):
        self.services = Services(program=PROGRAM, launcher=RUNNER.launcher)
        self.addCleanup(self.services.stop)
        self.machine = Machine()
        self.addCleanup(self.machine.cleanup)
        self.download = self.machine.download(PROGRAM)
        with open(PROGRAM, "rb") as f:
            self.program = f.read()
        self.sig_file = os.path.join(self.machine.root, "statement.sig")
        self.serve()

    # What the host publishes.

    def fields(self, exe=None, version=VERSION, expires=FUTURE, mod=True, **changes):
        exe = self.program if exe is None else exe
        f = {"product": "ZELKORA-Setup", "version": version, "issued": 1767225600,
             "expires": expires,
             "exe": {"name": "ZELKORA-Setup.exe", "size": len(exe), "sha256": sha256(exe)}}
        if mod:
            f["mod"] = {"url": self.services.base() + SIGNED_MOD, "size": len(MOD_BYTES),
                        "sha256": sha256(MOD_BYTES), "sha1": hashlib.sha1(MOD_BYTES).hexdigest()}
        f.update(changes)
        return f

    def serve(self, text=None, exe=None, sig_route=None, mod_bytes=MOD_BYTES, **fields):
        """Publishes `text` (default: the statement of `fields`, signed by the
        release key) beside `exe` (default: the keyed build itself)."""
        if text is None:
            text = statement(self.fields(exe=exe, **fields), sigs=[RELEASE])
        with open(self.sig_file, "wb") as f:
            f.write(text)
        routes = {SIG: dict({"status": 200, "body_file": self.sig_file}, **(sig_route or {})),
                  SIGNED_MOD: {"status": 200, "body": mod_bytes.decode()}}
        control = {"routes": routes, "manifest": {"url": self.services.base() + FIXED_MOD}}
        if exe is not None:
            path = os.path.join(self.machine.root, "published-%d" % len(exe))
            with open(path, "wb") as f:
                f.write(exe)
            os.chmod(path, 0o755)
            control["program"] = path
        self.services.control(**control)

    def newer_build(self):
        return self.program + b"\0newer build\0" * 1000

    def admin_signed(self, exe, version):
        """The statement for EXE as the admin's release/update-keys.sh signs
        it with the release key."""
        root = self.machine.root
        paths = {n: os.path.join(root, "admin-" + n) for n in ("key.json", "pass", "exe", "jar", "doc.json", "sig")}
        with open(paths["pass"], "w") as f:
            f.write("the admin's passphrase\n")
        seal_pem(RELEASE.pem, "the admin's passphrase", paths["key.json"])
        for name, data in (("exe", exe), ("jar", MOD_BYTES)):
            with open(paths[name], "wb") as f:
                f.write(data)
        with open(paths["doc.json"], "w") as f:
            json.dump({"launcherUrl": self.services.base() + SELF,
                       "updateKeys": [RELEASE.hex, RECOVERY.hex]}, f)
        subprocess.run(["bash", os.path.join(HERE, "..", "..", "release", "update-keys.sh"), "sign",
                        "--key", paths["key.json"], "--pass-file", paths["pass"], "--config", paths["doc.json"],
                        "--exe", paths["exe"], "--jar", paths["jar"], "--mod-url", self.services.base() + SIGNED_MOD,
                        "--version", version, "--allow-http", "--out", paths["sig"]], check=True, capture_output=True)
        with open(paths["sig"], "rb") as f:
            return f.read()

    # The player's side.

    def installed(self):
        return self.machine.path("BrambleHolt.exe")

    def jar(self):
        return self.machine.path("instances", "BrambleHolt", "minecraft", "mods",
                                 "brambleholt-ui.jar")

    def first_run(self):
        run = self.machine.run(self.download)
        self.assertEqual((run.status, run.text), (0, BANNER + DOWNLOADING + STEP2 + STEP3 + STEP4))
        self.machine.launches(1)
        self.services.clear_log()

    def later_run(self, **env):
        return self.machine.run(self.installed(), cwd=self.machine.root, **env)

    def assert_kept(self):
        self.assertEqual(self.machine.read(self.installed()), self.program)
        self.assertEqual(self.machine.read(self.jar()), MOD_BYTES)

    def assert_never_read_unsigned_sources(self):
        for path in (MANIFEST, FIXED_MOD):
            self.assertNotIn(path, self.services.paths())

    # The cases.

    def test_first_run_takes_the_mod_from_the_statement(self):
        run = self.machine.run(self.download)
        self.assertEqual((run.status, run.text), (0, BANNER + DOWNLOADING + STEP2 + STEP3 + STEP4))
        self.assertEqual(self.machine.read(self.jar()), MOD_BYTES)
        self.assertEqual([p for p in self.services.paths() if p not in (VERSIONS,)][-2:],
                         [SIG, SIGNED_MOD])
        self.assertNotIn(SELF, self.services.paths())
        self.assert_never_read_unsigned_sources()

    def test_an_unchanged_release_costs_one_small_request(self):
        self.first_run()
        run = self.later_run()
        self.assertEqual((run.status, run.text), (0, LATER + REST + MOD_CURRENT + STEP4))
        self.assertEqual(self.services.paths(), [SIG, VERSIONS])
        self.assert_kept()

    def test_a_newer_build_is_swapped_in(self):
        self.first_run()
        new = self.newer_build()
        for name, text in [
                ("release key", None),
                ("recovery key", statement(self.fields(exe=new, version="2027.1.2"),
                                           sigs=[RECOVERY])),
                ("a release key that the recovery key certified",
                 statement(self.fields(exe=new, version="2027.1.2"), sigs=[NEW],
                           certs=[(RECOVERY, NEW)])),
                ("signed by the admin's tool", self.admin_signed(new, "2027.1.2"))]:
            with self.subTest(name):
                self.services.clear_log()
                shutil.copy2(self.download, self.installed())
                self.serve(text=text, exe=new, version="2027.1.2")
                run = self.later_run()
                self.assertEqual((run.status, run.text),
                                 (0, LATER + REPLACING + BANNER + REST + MOD_CURRENT + STEP4))
                self.assertEqual(self.machine.read(self.installed()), new)
                # The new copy reads the statement once more for its mod step.
                self.assertEqual(self.services.paths().count(SIG), 2)
                self.assertEqual(self.services.paths().count(SELF), 1)
                self.assert_never_read_unsigned_sources()

    def test_answers_that_are_not_a_verified_statement_keep_everything(self):
        self.first_run()
        new = self.newer_build()
        good = statement(self.fields(exe=new, version="2027.1.2"), sigs=[RELEASE])
        signed = signed_part(self.fields(exe=new, version="2027.1.2"))
        cases = [
            ("foreign key", statement(self.fields(exe=new, version="2027.1.2"), sigs=[FOREIGN]),
             None),
            ("unsigned", signed, None),
            ("404", None, {"status": 404}),
            ("an HTML page", b"<!doctype html><html><body>Not here</body></html>\n", None),
            ("CRLF line ends", good.replace(b"\n", b"\r\n"), None),
            ("20 KiB", good + sig_line(FOREIGN, signed) * 150, None),
            ("endless", None, {"body": good.decode(), "endless": True}),
            ("cut in the JSON line", good[:60], None),
            ("cut in the sig line", good[:-20], None),
            ("without the final line feed", good[:-1], None),
            ("cert by a foreign key",
             signed + cert_line(FOREIGN, NEW) + sig_line(NEW, signed), None),
            ("cert for one key, sig by another",
             signed + cert_line(RECOVERY, FOREIGN) + sig_line(NEW, signed), None),
        ]
        self.assertGreater(len(good + sig_line(FOREIGN, signed) * 150), 20 * 1024)
        for name, text, route in cases:
            with self.subTest(name):
                self.services.clear_log()
                self.serve(text=text or b"", exe=new, sig_route=route)
                run = self.later_run()
                self.assertEqual((run.status, run.text),
                                 (0, LATER + REFUSED + REST + MOD_KEPT + STEP4))
                self.assert_kept()
                self.assertNotIn(SELF, self.services.paths())
                self.assertNotIn(SIGNED_MOD, self.services.paths())
                self.assert_never_read_unsigned_sources()

    def test_verified_statements_that_are_not_taken(self):
        self.first_run()
        new = self.newer_build()
        small = b"#!/bin/sh\n# ZELKORA-Build: OriginalFilename=ZELKORA-Setup.exe; ProductName=ZELKORA\n"
        def fields(exe=new, **changes):
            f = self.fields(exe=exe, version="2027.1.2")
            f.update(changes)
            return f

        cases = [
            ("rolled back", fields(version="2027.1.0"), new, ROLLBACK),
            ("a label below the same numbers", fields(version="2027.1.1-rc1"), new, ROLLBACK),
            ("the same version, another exe", fields(version=VERSION), new, ROLLBACK),
            ("another product", fields(product="Other-Setup"), new, NOT_OURS),
            ("another exe name", dict(fields(), exe=dict(fields()["exe"], name="prismlauncher.exe")),
             new, NOT_OURS),
            # The statement went up before the file (or the file is another).
            ("the upload window", fields(), self.program, DIFFERS),
            # A signed statement does not lift the checks of today.
            ("an exe under 1 MiB", fields(exe=small), small, ""),
        ]
        for name, f, served, line in cases:
            with self.subTest(name):
                self.serve(text=statement(f, sigs=[RELEASE]), exe=served)
                run = self.later_run()
                self.assertEqual((run.status, run.text),
                                 (0, LATER + line + REST + MOD_CURRENT + STEP4))
                self.assert_kept()

    def test_an_expired_statement_is_announced_and_followed(self):
        self.first_run()
        self.serve(expires=PAST)
        run = self.later_run()
        self.assertEqual((run.status, run.text), (0, LATER + FROZEN + REST + MOD_CURRENT + STEP4))
        self.assertNotIn(SELF, self.services.paths())

        new = self.newer_build()
        self.serve(exe=new, version="2027.1.2", expires=PAST)
        run = self.later_run()
        self.assertEqual((run.status, run.text),
                         (0, LATER + FROZEN + REPLACING + BANNER + REST + MOD_CURRENT + STEP4))
        self.assertEqual(self.machine.read(self.installed()), new)

    def test_the_mod_follows_the_statement(self):
        self.first_run()
        # A jar that differs from the statement's digest is not written.
        f = self.fields()
        f["mod"] = {"url": self.services.base() + SIGNED_MOD, "size": len(MOD_BYTES) + 7,
                    "sha256": sha256(b"a newer jar")}
        self.serve(text=statement(f, sigs=[RELEASE]), mod_bytes=b"PK\x03\x04 tampered jar\n")
        run = self.later_run()
        self.assertEqual((run.status, run.text),
                         (0, LATER + REST + MOD_WARNING + "     SHA256 불일치: " +
                          self.services.base() + SIGNED_MOD + "\n" + STEP4))
        self.assert_kept()

        # A statement without a mod leaves the jar on disk, silently.
        self.serve(mod=False)
        run = self.later_run()
        self.assertEqual((run.status, run.text), (0, LATER + REST + STEP4))
        self.assert_kept()
        self.assert_never_read_unsigned_sources()

    def test_without_a_statement_no_jar_is_fetched(self):
        self.serve(sig_route={"status": 404})
        run = self.machine.run(self.download)
        self.assertEqual((run.status, run.text),
                         (1, BANNER + DOWNLOADING + STEP2 + STEP3 +
                          "\n오류: 모드 설치 실패: 서명이 확인된 업데이트 정보가 없어 모드를 받지 "
                          "않았어요.\n" + PROMPT))
        self.assertFalse(os.path.exists(self.jar()))
        self.assert_never_read_unsigned_sources()

        # A statement without a mod: no jar anywhere is today's warning.
        self.serve(mod=False)
        run = self.machine.run(self.download)
        self.assertEqual(run.status, 0)
        self.assertIn("    (주의) 모드 주소가 없고 brambleholt-ui.jar 도 없어 모드 없이 진행합니다.\n",
                      run.text)

    def test_a_failing_crypto_facility_is_said_and_the_run_goes_on(self):
        runner = facility_breaking_runner()
        if runner is None:
            self.skipTest("cannot make the crypto facility fail here")
        self.first_run()
        self.serve(exe=self.newer_build(), version="2027.1.2")
        # The same player's PC, its crypto facility broken.
        self.machine.runner = runner
        run = self.later_run(**runner.env)
        lines = run.text.splitlines(keepends=True)
        self.assertEqual(run.status, 0, run.text)
        self.assertEqual(lines[:2], [BANNER, CHECKING])
        self.assertTrue(lines[2].startswith(FACILITY), lines[2])
        self.assertIn(runner.call, lines[2])
        self.assertEqual("".join(lines[3:7]), REST + MOD_WARNING)
        self.assertTrue(lines[7].startswith("     이 PC에서 서명을 확인하지 못했어요: "), lines[7])
        self.assertEqual(lines[8:], [STEP4])
        self.assertEqual(self.machine.read(self.installed()), self.program)
        self.assertNotIn(SELF, self.services.paths())


class HiddenGnutls(WineRunner):
    """Wine without libgnutls, which its CNG needs for ECDSA: the library is
    covered by an empty file in a mount namespace of the run's own."""

    call = "BCryptImportKeyPair"
    env = {}

    def __init__(self, library):
        super().__init__()
        self.library = library

    def command(self, program, args, env, path_vars):
        argv, host_env = super().command(program, args, env, path_vars)
        return ["unshare", "-m", "sh", "-c", 'mount --bind /dev/null "$0" && exec "$@"',
                self.library] + argv, host_env


class NoEcKeys(NativeRunner):
    """A libcrypto that cannot make EC keys (tests/preload/no_ec_keys.c)."""

    call = "EVP_PKEY_fromdata"

    def __init__(self):
        super().__init__()
        asan = os.environ.get("ASAN_OPTIONS", "")
        self.env = {"LD_PRELOAD": NO_EC_PRELOAD,
                    "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0"}


def facility_breaking_runner():
    if isinstance(RUNNER, WineRunner):
        library = os.path.realpath("/usr/lib/x86_64-linux-gnu/libgnutls.so.30")
        if os.geteuid() != 0 or not os.path.exists(library) or shutil.which("unshare") is None:
            return None
        probe = subprocess.run(["unshare", "-m", "true"], capture_output=True)
        return HiddenGnutls(library) if probe.returncode == 0 else None
    if NO_EC_PRELOAD and os.path.exists(NO_EC_PRELOAD):
        return NoEcKeys()
    return None


@unittest.skipUnless(KEYLESS_PROGRAM, "no keyless build")
class KeylessBuild(unittest.TestCase):
    """A build without keys never asks for a statement."""

    def test_no_statement_request(self):
        with Services(program=KEYLESS_PROGRAM, launcher=RUNNER.launcher) as services:
            machine = Machine()
            self.addCleanup(machine.cleanup)
            run = machine.run(machine.download(KEYLESS_PROGRAM))
            self.assertEqual(run.status, 0)
            run = machine.run(machine.path("BrambleHolt.exe"), cwd=machine.root)
            self.assertEqual(run.status, 0)
            self.assertNotIn(SIG, services.paths())
            self.assertIn(SELF, services.paths())


if __name__ == "__main__":
    unittest.main()

"""Whole runs of the built program against the stand-in services: natively,
and the Windows exe under Wine (see harness.py). The program's standard output
is a pipe, and its bytes are compared exactly: UTF-8, no code page, no
carriage returns."""
import hashlib
import json
import os
import shutil
import signal
import struct
import subprocess
import time
import unittest

from console_lines import (BANNER, CHECKING, DOWNLOADING, FIRST_RUN, INSTALLED, LATER_RUN, PROMPT,
                           REPLACING, STEP2, STEP3, STEP4)
from harness import PORT, RUNNER, Machine, NativeRunner, Services, win

PROGRAM = os.environ["ZELKORA_E2E_PROGRAM"]
MANIFEST_PROGRAM = os.environ.get("ZELKORA_E2E_MANIFEST_PROGRAM")
PROXY_PROGRAM = os.environ.get("ZELKORA_E2E_PROXY_PROGRAM")

GITHUB = "/repos/PrismLauncher/PrismLauncher/releases/latest"
ASSET = "/download/PrismLauncher-Windows-MSVC-Portable-9.4.zip"
VERSIONS = ("/v2/project/fabric-api/version"
            "?game_versions=%5B%221.21.11%22%5D&loaders=%5B%22fabric%22%5D")
FABRIC_JAR = "fabric-api-0.141.6+1.21.11.jar"
MOD = "/download/brambleholt-ui.jar"
SELF = "/download/ZELKORA-Setup.exe"
MOD_BYTES = b"PK\x03\x04 brambleholt-ui stand-in jar\n"

INSTANCE_CFG = (b"[General]\nConfigVersion=1.2\nInstanceType=OneSix\nname=ZELKORA\n"
                b"iconKey=brambleholt\nJoinServerOnLaunch=true\n"
                b"JoinServerOnLaunchAddress=127.0.0.1:25566\n")
LAUNCHER_PAIRS = (b"Language=ko\nUseSystemLocale=false\nApplicationTheme=brambleholt\n"
                  b"IconTheme=pe_colored\nBackgroundCat=brambleholt\nCatFit=fill\nCatOpacity=100\n"
                  b"AutomaticJavaDownload=true\nAutomaticJavaSwitch=true\n"
                  b"UserAskedAboutAutomaticJavaDownload=true\nShowConsole=false\n"
                  b"ShowConsoleOnError=true\nCloseAfterLaunch=true\nTheCat=true\n")


def servers_dat(address):
    def s(text):
        return struct.pack(">H", len(text)) + text
    return (b"\x0a\x00\x00\x09" + s(b"servers") + b"\x0a" + struct.pack(">i", 1) +
            b"\x08" + s(b"name") + s(b"ZELKORA") + b"\x08" + s(b"ip") + s(address) +
            b"\x01" + s(b"acceptTextures") + b"\x01\x00\x00")


LAUNCHER_FILES = "zelkora-launcher-files.txt"
GUARD = "    Prism 이 켜져 있어 닫는 중... (게임이 켜져 있으면 먼저 게임을 꺼 주세요)\n"
MINGW = "/download/mingw.zip"
MINGW_SWITCH = "    이 PC에는 Visual C++ 런타임이 없어, 런타임이 필요 없는 런처로 바꿔 설치했습니다.\n"


def wine_only(test):
    if os.environ.get("ZELKORA_E2E_RUNNER") != "wine":
        test.skipTest("only Windows loads DLLs: the Linux build has nothing to check")


class RuntimeAway:
    """Wine's own builds of the Visual C++ runtime stand for an installed
    one: away while this lasts, as on a PC without it."""

    def __enter__(self):
        system32 = os.path.join(os.environ["ZELKORA_BUILD_DIR"], "wine", "prefix", "drive_c",
                                "windows", "system32")
        self.moved = []
        for name in ("msvcp140.dll", "vcruntime140.dll"):
            dll = os.path.join(system32, name)
            os.rename(dll, dll + ".away")
            self.moved.append(dll)
        return self

    def __exit__(self, *exc):
        for dll in self.moved:
            os.rename(dll + ".away", dll)


def i386_dll():
    """The headers of a 32-bit DLL, as a DLL site hands them out."""
    pe = 0x40
    image = bytearray(0x200)
    image[0:2] = b"MZ"
    image[0x3C:0x40] = struct.pack("<I", pe)
    image[pe:pe + 4] = b"PE\0\0"
    # Machine i386, no sections, a PE32 optional header of 224 bytes, a DLL.
    image[pe + 4:pe + 24] = struct.pack("<HHIIIHH", 0x14C, 0, 0, 0, 0, 224, 0x2102)
    image[pe + 24:pe + 26] = struct.pack("<H", 0x10B)
    image[pe + 24 + 92:pe + 24 + 96] = struct.pack("<I", 16)
    return bytes(image)


class Scenario(unittest.TestCase):
    program = PROGRAM

    def setUp(self):
        self.services = Services(program=self.program, launcher=RUNNER.launcher)
        self.addCleanup(self.services.stop)
        self.machine = Machine()
        self.addCleanup(self.machine.cleanup)
        self.download = self.machine.download(self.program)

    def first_run(self):
        run = self.machine.run(self.download)
        self.assertEqual((run.status, run.text), (0, FIRST_RUN))
        self.machine.launches(1)
        self.services.clear_log()
        return run

    def installed(self):
        return self.machine.path("BrambleHolt.exe")

    def assert_user_agent_everywhere(self):
        for r in self.services.requests():
            self.assertEqual(r["headers"].get("User-Agent"), "ZELKORA-Launcher", r["path"])
            self.assertEqual(r["headers"].get("Accept-Encoding"), "gzip", r["path"])


class FirstAndLaterRuns(Scenario):
    def test_first_run_on_a_clean_machine(self):
        m = self.machine
        run = m.run(self.download)
        self.assertEqual((run.status, run.text), (0, FIRST_RUN))
        self.assertEqual(self.services.paths(),
                         [GITHUB, ASSET, VERSIONS, "/fabric/" + FABRIC_JAR, MOD])
        self.assert_user_agent_everywhere()

        self.assertEqual(m.read(self.installed()), m.read(self.program))
        for name in ("prismlauncher.exe", "qt.conf", "jars/NewLaunch.jar", "platforms/qwindows.dll"):
            self.assertTrue(os.path.isfile(m.path(name)), name)
        inst = m.path("instances", "BrambleHolt")
        self.assertEqual(m.read(inst, "instance.cfg"), INSTANCE_CFG)
        self.assertEqual(len(m.read(inst, "mmc-pack.json")), 569)
        self.assertEqual(m.read(inst, "minecraft", "servers.dat"), servers_dat(b"127.0.0.1:25566"))
        mods = os.path.join(inst, "minecraft", "mods")
        self.assertEqual(sorted(os.listdir(mods)), ["brambleholt-ui.jar", FABRIC_JAR])
        self.assertEqual(m.read(mods, "brambleholt-ui.jar"), MOD_BYTES)
        self.assertEqual(m.read(m.path("prismlauncher.cfg")), b"[General]\n" + LAUNCHER_PAIRS)
        for name in ("themes/brambleholt/theme.json", "themes/brambleholt/themeStyle.css",
                     "catpacks/brambleholt/catpack.json", "catpacks/brambleholt/bramble.png",
                     "icons/brambleholt.png", "BrambleHolt.ico"):
            self.assertTrue(os.path.isfile(m.path(name)), name)

        shortcut = json.loads(m.read(m.desktop, "ZELKORA.lnk"))
        self.assertEqual(shortcut, {"TargetPath": win(self.installed()), "Arguments": "",
                                    "WorkingDirectory": win(m.base),
                                    "IconLocation": win(m.path("BrambleHolt.ico"))})
        self.assertEqual(m.launches(1), [(m.base, ["--launch", "BrambleHolt"])])
        self.assertEqual(m.calls("tasklist"), [])

    def test_later_run_from_the_installed_copy_keeps_the_players_lines(self):
        m = self.machine
        self.first_run()
        inst_cfg = m.path("instances", "BrambleHolt", "instance.cfg")
        with open(inst_cfg, "ab") as f:
            f.write(b"MaxMemAlloc=8192\n")
        with open(inst_cfg, "rb") as f:
            edited = f.read().replace(b"name=ZELKORA", b"name=My world")
        with open(inst_cfg, "wb") as f:
            f.write(edited)
        with open(m.path("prismlauncher.cfg"), "ab") as f:
            f.write(b"LastHostname=player-pc\n")

        run = m.run(self.installed(), cwd=m.root)
        self.assertEqual((run.status, run.text), (0, LATER_RUN))
        self.assertEqual(self.services.paths(), [SELF, VERSIONS, MOD])
        self.assertEqual(m.read(inst_cfg), INSTANCE_CFG + b"MaxMemAlloc=8192\n")
        self.assertEqual(m.read(m.path("prismlauncher.cfg")),
                         b"[General]\n" + LAUNCHER_PAIRS + b"LastHostname=player-pc\n")
        self.assertEqual(m.calls("tasklist"), [["/FI", "IMAGENAME eq prismlauncher.exe", "/NH"]])
        self.assertEqual(m.calls("taskkill"), [])
        self.assertEqual(m.launches(2)[1], (m.base, ["--launch", "BrambleHolt"]))

    def test_hand_over_to_a_newer_published_program(self):
        m = self.machine
        self.first_run()
        new_build = os.path.join(m.root, "new-build")
        with open(new_build, "wb") as f:
            f.write(m.read(self.program) + b"\0newer build\0" * 1000)
        os.chmod(new_build, 0o755)
        self.services.control(program=new_build)

        run = m.run(self.installed(), cwd=m.root)
        self.assertEqual((run.status, run.text),
                         (0, BANNER + CHECKING + REPLACING + BANNER + INSTALLED + STEP2 + STEP3 +
                          STEP4))
        self.assertEqual(self.services.paths().count(SELF), 1)
        self.assertEqual(m.read(self.installed()), m.read(new_build))
        # The new copy's own attempt to remove the previous copy fails on
        # Windows, where the parent still runs from it; POSIX allows it.
        old = m.path("BrambleHolt.old.exe")
        if os.path.exists(old):
            self.assertEqual(m.read(old), m.read(self.program))

        # The next run removes the previous copy.
        run = m.run(self.installed(), cwd=m.root)
        self.assertEqual(run.status, 0)
        self.assertFalse(os.path.exists(m.path("BrambleHolt.old.exe")))

    def test_launcher_still_running_at_the_start(self):
        m = self.machine
        self.first_run()
        run = m.run(self.installed(), cwd=m.root, STANDIN_RUNNING="1")
        self.assertEqual((run.status, run.text),
                         (0, BANNER + CHECKING + INSTALLED + GUARD + STEP2 + STEP3 + STEP4))
        self.assertEqual(len(m.calls("tasklist")), 2)
        self.assertEqual(m.calls("taskkill"), [["/IM", "prismlauncher.exe"]])


class Failures(Scenario):
    def test_failing_mod_step_with_a_jar_on_disk_warns_and_goes_on(self):
        m = self.machine
        self.first_run()
        self.services.control(routes={MOD: {"status": 500}})
        run = m.run(self.download)
        url = self.services.base() + MOD
        self.assertEqual((run.status, run.text),
                         (0, BANNER + INSTALLED + STEP2 + STEP3 +
                          "    (주의) 모드를 새로 못 바꿨어요. 게임이 켜져 있다면 끄고 다시 실행해 주세요.\n"
                          "     " + url + " -> HTTP 500\n" + STEP4))
        self.assertEqual(len(m.launches(2)), 2)

    def test_failing_mod_step_without_a_jar_is_fatal(self):
        m = self.machine
        self.services.control(routes={MOD: {"status": 404}})
        run = m.run(self.download)
        url = self.services.base() + MOD
        self.assertEqual((run.status, run.text),
                         (1, BANNER + DOWNLOADING + STEP2 + STEP3 +
                          "\n오류: 모드 설치 실패: " + url + " -> HTTP 404\n" + PROMPT))
        self.assertEqual(os.listdir(m.desktop), [])
        self.assertEqual(m.launches(0, wait=0.5), [])

    def test_fabric_api_digest_mismatch(self):
        m = self.machine
        self.services.control(fabric_sha1="0" * 40)
        run = m.run(self.download)
        url = self.services.base() + "/fabric/" + FABRIC_JAR
        self.assertEqual((run.status, run.text),
                         (1, BANNER + DOWNLOADING + STEP2 + STEP3 +
                          "\n오류: Fabric API 설치 실패: SHA1 불일치: " + url + "\n" + PROMPT))
        mods = m.path("instances", "BrambleHolt", "minecraft", "mods")
        self.assertEqual(os.listdir(mods), [])

    def test_failing_appearance_pack_is_only_a_warning(self):
        m = self.machine
        os.makedirs(m.path("themes", "brambleholt", "theme.json"))
        run = m.run(self.download)
        self.assertEqual(run.status, 0)
        lines = run.text.splitlines(keepends=True)
        self.assertEqual(lines[:3], [BANNER, DOWNLOADING, STEP2])
        self.assertTrue(lines[3].startswith("    (주의) 런처 꾸미기 실패: "), lines[3])
        self.assertIn("theme.json", lines[3])
        self.assertEqual(lines[4:], [STEP3, STEP4])
        self.assertFalse(os.path.exists(m.path("prismlauncher.cfg")))
        self.assertEqual(len(m.launches(1)), 1)

    def test_launcher_that_cannot_be_started(self):
        m = self.machine
        self.first_run()
        RUNNER.make_unstartable(m.path("prismlauncher.exe"))
        run = m.run(self.download)
        self.assertEqual(run.status, 1)
        self.assertTrue(run.text.startswith(BANNER + INSTALLED + STEP2 + STEP3 + STEP4 + "\n오류: "),
                        run.text)
        self.assertTrue(run.text.endswith(PROMPT))
        self.assertTrue(os.path.exists(os.path.join(m.desktop, "ZELKORA.lnk")))

    def test_launcher_left_broken_by_a_power_cut_is_installed_again(self):
        m = self.machine
        self.first_run()
        exe = m.path("prismlauncher.exe")
        whole = m.read(exe)
        saves = m.path("instances", "BrambleHolt", "minecraft", "saves", "world")
        os.makedirs(saves)
        with open(os.path.join(saves, "level.dat"), "wb") as f:
            f.write(b"the player's world\n")
        with open(m.path("prismlauncher.cfg"), "ab") as f:
            f.write(b"LastHostname=player-pc\n")
        kept = [m.path("instances", p) for p in m.tree(m.path("instances"))]
        kept = {p: m.read(p) for p in kept + [m.path("prismlauncher.cfg")]}
        broken_copies = [b"\0" * len(whole), whole[:1]]
        if RUNNER.runs_windows_programs:
            # A shell stand-in cut short still starts as a script.
            broken_copies.append(whole[:len(whole) // 2])
        for n, broken in enumerate(broken_copies, 2):
            with self.subTest(size=len(broken), zeros=not broken.strip(b"\0")):
                with open(exe, "wb") as f:
                    f.write(broken)
                run = m.run(self.download)
                self.assertEqual((run.status, run.text),
                                 (0, BANNER + DOWNLOADING + STEP2 + STEP3 + STEP4))
                self.assertEqual(m.read(exe), whole)
                self.assertEqual(m.launches(n)[-1], (m.base, ["--launch", "BrambleHolt"]))
                self.assertEqual({p: m.read(p) for p in kept}, kept)
        if RUNNER.runs_windows_programs:
            # A launcher whose DLL beside it, one that its archive wrote, was
            # left as zeros.
            shutil.copyfile(os.path.join(RUNNER.standins, "found_dll_launcher.exe"), exe)
            with open(m.path("zelkora_found.dll"), "wb") as f:
                f.write(b"\0" * 4096)
            with open(m.path(LAUNCHER_FILES), "ab") as f:
                f.write(b"zelkora_found.dll\n")
            run = m.run(self.download)
            self.assertEqual((run.status, run.text), (0, BANNER + DOWNLOADING + STEP2 + STEP3 + STEP4))
            self.assertEqual(m.read(exe), whole)
            self.assertEqual(m.launches(len(broken_copies) + 2)[-1],
                             (m.base, ["--launch", "BrambleHolt"]))
            self.assertEqual({p: m.read(p) for p in kept}, kept)

    def test_launcher_whose_dll_is_missing_is_named_before_its_start(self):
        if os.environ.get("ZELKORA_E2E_RUNNER") != "wine":
            self.skipTest("only Windows loads DLLs: the Linux build has nothing to check")
        m = self.machine
        self.first_run()
        # A launcher that imports a DLL that is nowhere: Windows would refuse it.
        shutil.copyfile(os.path.join(RUNNER.standins, "absent_dll_build.exe"),
                        m.path("prismlauncher.exe"))
        run = m.run(self.download)
        self.assertEqual((run.status, run.text),
                         (1, BANNER + INSTALLED + STEP2 + STEP3 + STEP4 +
                          "\n오류: 런처를 시작할 수 없습니다. 필요한 파일이 없습니다: "
                          "zelkora_absent.dll\n" + PROMPT))
        self.assertTrue(os.path.exists(os.path.join(m.desktop, "ZELKORA.lnk")))
        self.assertEqual(m.calls("absent_dll_build"), [])

    def test_launcher_without_the_visual_cpp_runtime_names_the_package(self):
        if os.environ.get("ZELKORA_E2E_RUNNER") != "wine":
            self.skipTest("only Windows loads DLLs: the Linux build has nothing to check")
        m = self.machine
        self.first_run()
        shutil.copyfile(os.path.join(RUNNER.standins, "vc_launcher.exe"), m.path("prismlauncher.exe"))
        # A release that holds no build without the runtime.
        self.services.control(mingw_listed=False)
        with RuntimeAway():
            run = m.run(self.download)
        self.assertEqual(run.status, 1, run.text)
        fatal = BANNER + INSTALLED + STEP2 + STEP3 + STEP4 + "\n오류: 런처를 시작할 수 없습니다. "
        self.assertTrue(run.text.startswith(fatal), run.text)
        for part in ("msvcp140.dll", "vcruntime140.dll", "재배포 가능 패키지 (x64)",
                     "https://aka.ms/vs/17/release/vc_redist.x64.exe"):
            self.assertIn(part, run.text)
        # The window waits for Enter before it closes.
        self.assertTrue(run.text.endswith("바탕화면 바로가기로 다시 실행해 주세요.\n" + PROMPT), run.text)
        self.assertEqual(m.calls("vc_launcher"), [])

    def install_launcher_with_dll_on_relative_path(self, standin):
        """A first run, then the stand-in `standin` as the launcher, its DLL
        in a folder of PATH relative to the launcher's working folder, which
        the check leaves alone and the loader searches."""
        m = self.machine
        self.first_run()
        standins = RUNNER.standins
        shutil.copyfile(os.path.join(standins, standin), m.path("prismlauncher.exe"))
        os.makedirs(m.path("libs"))
        shutil.copyfile(os.path.join(standins, os.pardir, "found_dlls", "zelkora_found.dll"),
                        m.path("libs", "zelkora_found.dll"))

    def test_launcher_that_the_check_doubts_but_windows_starts_is_started(self):
        if os.environ.get("ZELKORA_E2E_RUNNER") != "wine":
            self.skipTest("only Windows loads DLLs: the Linux build has nothing to check")
        m = self.machine
        self.install_launcher_with_dll_on_relative_path("found_dll_launcher.exe")
        run = m.run(self.download, PATH=m.bin + os.pathsep + "libs")
        self.assertEqual((run.status, run.text), (0, BANNER + INSTALLED + STEP2 + STEP3 + STEP4))
        self.assertEqual(m.launches(2)[1], (m.base, ["--launch", "BrambleHolt"]))

    def test_a_launcher_past_loading_ends_the_watch_at_once(self):
        if os.environ.get("ZELKORA_E2E_RUNNER") != "wine":
            self.skipTest("only Windows loads DLLs: the Linux build has nothing to check")
        m = self.machine
        # As above, but the launcher stays, waiting for input, for longer than
        # the watch: only its sign of being past loading ends the watch without
        # the warning that a launcher still loading gets.
        self.install_launcher_with_dll_on_relative_path("window_launcher.exe")
        run = m.run(self.download, PATH=m.bin + os.pathsep + "libs", WINDOW_LAUNCHER_MS="40000")
        self.assertEqual((run.status, run.text), (0, BANNER + INSTALLED + STEP2 + STEP3 + STEP4))
        self.assertEqual(m.launches(2)[1], (m.base, ["--launch", "BrambleHolt"]))

    def test_launcher_archive_digest_mismatch_unpacks_nothing(self):
        m = self.machine
        self.services.control(prism_digest="sha256:" + "0" * 64)
        run = m.run(self.download)
        url = self.services.base() + ASSET
        self.assertEqual((run.status, run.text),
                         (1, BANNER + DOWNLOADING + "\n오류: 런처 설치 실패: SHA256 불일치: " + url +
                          ". 런처는 1시간 뒤에 다시 내려받습니다.\n" + PROMPT))
        self.assertEqual(sorted(os.listdir(m.base)), ["BrambleHolt.exe", "zelkora-failures.txt"])


class LauncherFiles(Scenario):
    """The launcher's own files, as the list of its archive names them."""

    def test_a_file_the_archive_holds_that_went_missing_is_installed_again_once(self):
        m = self.machine
        self.first_run()
        listed = m.read(m.path(LAUNCHER_FILES)).decode().splitlines()
        self.assertEqual(listed[0], "build MSVC")
        self.assertEqual(listed[-1], "prismlauncher.exe")
        self.assertIn("platforms\\qwindows.dll", listed)
        # An antivirus program took a Qt plugin away.
        plugin = m.path("platforms", "qwindows.dll")
        whole = m.read(plugin)
        os.remove(plugin)
        run = m.run(self.download)
        self.assertEqual((run.status, run.text), (0, FIRST_RUN))
        self.assertEqual(m.read(plugin), whole)
        self.assertEqual(self.services.paths().count(ASSET), 1)
        self.services.clear_log()
        run = m.run(self.download)
        self.assertEqual((run.status, run.text), (0, BANNER + INSTALLED + STEP2 + STEP3 + STEP4))
        self.assertNotIn(GITHUB, self.services.paths())
        self.assertEqual(len(m.launches(3)), 3)

    def test_a_folder_from_before_lists_gets_the_archives_list_and_heals(self):
        m = self.machine
        self.first_run()
        listed = m.read(m.path(LAUNCHER_FILES))
        os.remove(m.path(LAUNCHER_FILES))
        # A plugin that the walk never reaches went to quarantine.
        plugin = m.path("platforms", "qwindows.dll")
        whole = m.read(plugin)
        os.remove(plugin)
        run = m.run(self.download)
        self.assertEqual((run.status, run.text), (0, BANNER + INSTALLED + STEP2 + STEP3 + STEP4))
        self.assertNotIn(GITHUB, self.services.paths())
        self.assertEqual(m.read(m.path(LAUNCHER_FILES)),
                         b"build MSVC\n* judged by a walk\nprismlauncher.exe\n")
        # The next start installs it once for the archive's own list.
        self.services.clear_log()
        run = m.run(self.download)
        self.assertEqual((run.status, run.text), (0, FIRST_RUN))
        self.assertEqual(self.services.paths().count(GITHUB), 1)
        self.assertEqual(m.read(m.path(LAUNCHER_FILES)), listed)
        self.assertEqual(m.read(plugin), whole)
        # From then on the list heals what goes missing, and costs nothing.
        self.services.clear_log()
        run = m.run(self.download)
        self.assertEqual((run.status, run.text), (0, BANNER + INSTALLED + STEP2 + STEP3 + STEP4))
        self.assertNotIn(GITHUB, self.services.paths())

    def test_a_judged_folder_keeps_its_launcher_when_the_reinstall_cannot_be_made(self):
        m = self.machine
        self.first_run()
        # The list that an earlier build wrote from its walk.
        with open(m.path(LAUNCHER_FILES), "wb") as f:
            f.write(b"build MSVC\nprismlauncher.exe\n")
        self.services.control(routes={GITHUB: {"status": 403}})
        run = m.run(self.download)
        self.assertEqual((run.status, run.text),
                         (0, BANNER + DOWNLOADING + "    (주의) 런처를 새로 받지 못해 지금 런처를 씁니다: " +
                          self.services.base() + GITHUB + " -> HTTP 403\n" + STEP2 + STEP3 + STEP4))
        self.assertEqual(m.launches(2)[-1], (m.base, ["--launch", "BrambleHolt"]))
        self.assertEqual(m.read(m.path(LAUNCHER_FILES)), b"build MSVC\nprismlauncher.exe\n")

    def test_an_install_that_is_still_broken_is_not_downloaded_again_before_its_time(self):
        m = self.machine
        self.services.stop()
        broken = os.path.join(m.root, "zeros.exe")
        with open(broken, "wb") as f:
            f.write(b"\0" * 4096)
        self.services = Services(program=self.program, launcher=broken)
        self.addCleanup(self.services.stop)
        state = m.path("zelkora-failures.txt")

        def start(wait):
            self.services.clear_log()
            run = m.run(self.download)
            self.assertEqual((run.status, run.text),
                             (1, BANNER + DOWNLOADING + "\n오류: 런처 설치 실패: 설치한 런처 파일이 "
                              "온전하지 않습니다: prismlauncher.exe (백신 프로그램이 검사 중이거나 "
                              "치료했을 수 있습니다). 백신 프로그램의 검역소에서 파일을 복원하거나 런처 "
                              "폴더를 검사 예외로 지정해 주세요. 런처는 " + wait + " 뒤에 다시 "
                              "내려받습니다.\n" + PROMPT))
            return self.services.paths()

        # A scanner takes the launcher at once, every time.
        self.assertEqual(start("1시간"), [GITHUB, ASSET])
        self.assertEqual(start("1시간"), [])
        # An hour later the same download is tried once more, then daily.
        with open(state, encoding="utf-8") as f:
            kind, tries, at, rest = f.read().split("\t", 3)
        with open(state, "w", encoding="utf-8") as f:
            f.write("\t".join([kind, tries, str(int(at) - 3600), rest]))
        self.assertEqual(start("1일"), [GITHUB, ASSET])
        # Deleting the folder forgets it all.
        shutil.rmtree(m.base)
        self.assertEqual(start("1시간"), [GITHUB, ASSET])

    def test_a_dll_for_another_machine_beside_the_launcher_is_moved_aside(self):
        wine_only(self)
        m = self.machine
        self.first_run()
        # A launcher (updated in place, as Prism's updater does) that imports
        # a DLL that the loader finds on PATH, and a 32-bit DLL of that name
        # that the player dropped beside it, which the loader would take
        # first and fail on (0xC000007B).
        standins = RUNNER.standins
        shutil.copyfile(os.path.join(standins, "found_dll_launcher.exe"), m.path("prismlauncher.exe"))
        shutil.copyfile(os.path.join(standins, os.pardir, "found_dlls", "zelkora_found.dll"),
                        os.path.join(m.bin, "zelkora_found.dll"))
        with open(m.path("zelkora_found.dll"), "wb") as f:
            f.write(i386_dll())
        run = m.run(self.download)
        self.assertEqual((run.status, run.text),
                         (0, BANNER + INSTALLED + "    (주의) 이 PC에 맞지 않는 파일을 옮겨 두었습니다: "
                          "zelkora_found.dll → zelkora_found.dll.zelkora-moved\n" + STEP2 + STEP3 +
                          STEP4))
        self.assertEqual(m.read(m.path("zelkora_found.dll.zelkora-moved")), i386_dll())
        self.assertFalse(os.path.exists(m.path("zelkora_found.dll")))
        run = m.run(self.download)
        self.assertEqual((run.status, run.text), (0, BANNER + INSTALLED + STEP2 + STEP3 + STEP4))
        self.assertNotIn(GITHUB, self.services.paths())
        self.assertEqual(m.launches(3)[1:], [(m.base, ["--launch", "BrambleHolt"])] * 2)


class RunningLauncher:
    """The installed launcher still running while a reinstall starts. Under
    Wine a real process runs from the base folder, whose image Windows will
    not delete but will rename; natively a bind mount over the exe refuses
    both, as a scanner that holds the file without delete sharing would."""

    def __init__(self, machine):
        self.machine = machine
        self.proc = None

    def __enter__(self):
        m = self.machine
        if RUNNER.runs_windows_programs:
            log = os.path.join(m.root, "running.log")
            argv, env = RUNNER.windows_command(
                win(m.path("prismlauncher.exe")), [],
                {"STANDIN_LAUNCHER_MS": "120000", "STANDIN_LAUNCH_LOG": log}, {"STANDIN_LAUNCH_LOG"})
            self.proc = subprocess.Popen(argv, env=env, cwd=m.base, stdout=subprocess.DEVNULL,
                                         start_new_session=True)
            deadline = time.time() + 60
            while not os.path.exists(log) and time.time() < deadline:
                time.sleep(0.1)
            self.runner = RUNNER
        else:
            held = os.path.join(m.root, "held-launcher")
            shutil.copy2(m.path("prismlauncher.exe"), held)
            # The player's PATH holds only the stand-ins.
            self.runner = NativeRunner(RUNNER.prefix + [
                shutil.which("unshare"), "--user", "--map-root-user", "--mount", "/bin/sh", "-c",
                '"$1" --bind "$2" "$3" && shift 3 && exec "$@"', "sh", shutil.which("mount"),
                held, m.path("prismlauncher.exe")])
        return self

    def run(self, program):
        m = self.machine
        m.runner, kept = self.runner, m.runner
        try:
            return m.run(program, STANDIN_RUNNING="1")
        finally:
            m.runner = kept

    def __exit__(self, *exc):
        if self.proc:
            # The Windows process is a child of the wine command.
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()


class ReinstallOverARunningLauncher(Scenario):
    def test_a_reinstall_never_leaves_half_a_folder(self):
        m = self.machine
        self.first_run()
        listed = m.read(m.path(LAUNCHER_FILES))
        # A Qt plugin went missing: this start installs the launcher again.
        os.remove(m.path("platforms", "qwindows.dll"))
        before = {p: m.read(m.path(p)) for p in m.tree(m.base)}
        with RunningLauncher(m) as launcher:
            run = launcher.run(self.download)
        self.assertEqual(m.calls("taskkill"), [["/IM", "prismlauncher.exe"]])
        if RUNNER.runs_windows_programs:
            # The running image moved aside, and the reinstall finished.
            self.assertEqual((run.status, run.text),
                             (0, BANNER + DOWNLOADING + GUARD + STEP2 + STEP3 + STEP4))
            self.assertEqual(m.read(m.path(LAUNCHER_FILES)), listed)
        else:
            self.assertEqual(run.status, 1, run.text)
            self.assertTrue(run.text.startswith(
                BANNER + DOWNLOADING + GUARD + "\n오류: 런처 설치 실패: 런처 파일(prismlauncher.exe)을 "
                "바꿀 수 없습니다."), run.text)
            self.assertTrue(run.text.endswith(PROMPT), run.text)
            # Nothing was removed; the list stands as it was.
            self.assertEqual({p: m.read(m.path(p)) for p in m.tree(m.base)}, before)
            # Once the launcher has let go, the next start finishes the job.
            run = m.run(self.download)
            self.assertEqual((run.status, run.text), (0, FIRST_RUN))
        for name in ("portable.txt", "jars/NewLaunch.jar", "platforms/qwindows.dll"):
            self.assertTrue(os.path.isfile(m.path(name)), name)
        self.services.clear_log()
        run = m.run(self.download)
        self.assertEqual((run.status, run.text), (0, BANNER + INSTALLED + STEP2 + STEP3 + STEP4))
        self.assertNotIn(GITHUB, self.services.paths())
        # The image that ran is gone once nothing runs from it.
        self.assertFalse(os.path.exists(m.path("prismlauncher.exe.zelkora-replaced")))


class TwoStartsAtOnce(Scenario):
    def test_the_second_start_waits_for_the_first(self):
        m = self.machine
        # The first start is slow to hear from GitHub: the second comes then.
        self.services.control(routes={GITHUB: {"delay": 3}})
        argv, env = m.runner.command(self.download, (), dict(m.env), m.PATH_VARS)
        first = subprocess.Popen(argv, env=env, cwd=m.downloads, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE)
        self.addCleanup(first.wait)
        deadline = time.time() + 60
        while GITHUB not in self.services.paths():
            self.assertLess(time.time(), deadline)
            time.sleep(0.05)
        second = m.run(self.download)
        out, _ = first.communicate(timeout=120)
        self.assertEqual((first.returncode, out.decode()), (0, FIRST_RUN))
        self.assertEqual((second.status, second.text),
                         (0, BANNER + "    다른 창에서 이 프로그램이 실행 중이라, 끝나기를 기다립니다...\n" +
                          INSTALLED + STEP2 + STEP3 + STEP4))
        self.assertEqual(self.services.paths().count(ASSET), 1)


class WithoutTheRuntime(Scenario):
    """A PC without the Visual C++ runtime, whose player cannot install it:
    the archive's launcher is a build that imports the runtime's DLLs."""

    def setUp(self):
        wine_only(self)
        self.services = Services(program=self.program,
                                 launcher=os.path.join(RUNNER.standins, "vc_launcher.exe"))
        self.addCleanup(self.services.stop)
        self.machine = Machine()
        self.addCleanup(self.machine.cleanup)
        self.download = self.machine.download(self.program)
        self.away = RuntimeAway().__enter__()
        self.addCleanup(self.away.__exit__)

    def test_the_mingw_build_of_the_same_release_is_installed_and_kept(self):
        m = self.machine
        self.services.control(mingw_launcher=RUNNER.launcher)
        run = m.run(self.download)
        self.assertEqual((run.status, run.text), (0, FIRST_RUN + MINGW_SWITCH))
        self.assertEqual(self.services.paths(),
                         [GITHUB, ASSET, VERSIONS, "/fabric/" + FABRIC_JAR, MOD, MINGW])
        self.assertEqual(m.read(m.path("prismlauncher.exe")), m.read(RUNNER.launcher))
        self.assertTrue(m.read(m.path(LAUNCHER_FILES)).startswith(b"build MinGW-w64\n"))
        self.assertEqual(m.launches(1), [(m.base, ["--launch", "BrambleHolt"])])
        self.assertEqual(m.calls("vc_launcher"), [])

        self.services.clear_log()
        run = m.run(self.installed(), cwd=m.root)
        self.assertEqual((run.status, run.text), (0, LATER_RUN))
        self.assertEqual(self.services.paths(), [SELF, VERSIONS, MOD])
        self.assertEqual(len(m.launches(2)), 2)

    def test_a_mingw_build_that_still_does_not_start_names_the_runtime(self):
        m = self.machine
        self.services.control(mingw_launcher=os.path.join(RUNNER.standins, "vc_launcher.exe"))
        run = m.run(self.download)
        self.assertEqual(run.status, 1, run.text)
        self.assertTrue(run.text.startswith(FIRST_RUN + MINGW_SWITCH + "\n오류: 런처를 시작할 수 없습니다. "),
                        run.text)
        self.assertIn("https://aka.ms/vs/17/release/vc_redist.x64.exe", run.text)
        self.assertEqual(self.services.paths().count(MINGW), 1)

    def test_a_release_without_the_mingw_build_names_the_runtime(self):
        m = self.machine
        self.services.control(mingw_listed=False)
        run = m.run(self.download)
        self.assertEqual(run.status, 1, run.text)
        self.assertTrue(run.text.startswith(FIRST_RUN + "\n오류: 런처를 시작할 수 없습니다. "), run.text)
        self.assertIn("https://aka.ms/vs/17/release/vc_redist.x64.exe", run.text)
        # One release document a run.
        self.assertEqual(self.services.paths().count(GITHUB), 1)
        self.assertEqual(m.calls("vc_launcher"), [])


class Environment(Scenario):
    def test_empty_localappdata_works_beneath_the_current_directory(self):
        m = self.machine
        run = m.run(self.download, cwd=m.root, LOCALAPPDATA="")
        self.assertEqual((run.status, run.text), (0, FIRST_RUN))
        base = os.path.join(m.root, "BrambleHolt")
        self.assertTrue(os.path.isfile(os.path.join(base, "prismlauncher.exe")))
        self.assertEqual(m.launches(1), [(base, ["--launch", "BrambleHolt"])])
        shortcut = json.loads(m.read(m.desktop, "ZELKORA.lnk"))
        self.assertEqual(shortcut["WorkingDirectory"], "BrambleHolt")

    def test_localappdata_with_hangul_and_spaces(self):
        m = self.machine
        local = m.mkdir("사용자 데이터", "홍길동")
        base = os.path.join(local, "BrambleHolt")
        installed = os.path.join(base, "BrambleHolt.exe")
        run = m.run(self.download, LOCALAPPDATA=local)
        self.assertEqual((run.status, run.text), (0, FIRST_RUN))
        self.assertEqual(m.read(installed), m.read(self.program))
        self.assertEqual(m.read(base, "instances", "BrambleHolt", "instance.cfg"), INSTANCE_CFG)
        self.assertEqual(m.launches(1), [(base, ["--launch", "BrambleHolt"])])
        shortcut = json.loads(m.read(m.desktop, "ZELKORA.lnk"))
        self.assertEqual(shortcut["TargetPath"], win(installed))
        self.assertEqual(shortcut["WorkingDirectory"], win(base))

        # The installed copy knows itself by its own path, and checks for updates.
        self.services.clear_log()
        run = m.run(installed, cwd=m.root, LOCALAPPDATA=local)
        self.assertEqual((run.status, run.text), (0, LATER_RUN))
        self.assertEqual(self.services.paths(), [SELF, VERSIONS, MOD])

    def test_no_powershell_leaves_the_batch_file(self):
        m = self.machine
        os.remove(os.path.join(m.bin, "powershell.exe"))
        run = m.run(self.download)
        self.assertEqual((run.status, run.text), (0, FIRST_RUN))
        self.assertEqual(m.read(m.desktop, "BrambleHolt.bat"),
                         ("@echo off\r\ncd /d \"" + win(m.base) + "\"\r\nstart \"\" \"" +
                          win(self.installed()) + "\" \r\n").encode())


    @unittest.skipUnless(RUNNER.can_run_batch, "needs the Windows command interpreter")
    def test_batch_file_starts_the_installed_copy(self):
        m = self.machine
        os.remove(os.path.join(m.bin, "powershell.exe"))
        self.first_run()
        run = m.run_batch(os.path.join(m.desktop, "BrambleHolt.bat"))
        self.assertEqual(run.status, 0)
        # The installed copy runs again: it checks for updates and starts the
        # launcher in the base directory.
        self.assertEqual(m.launches(2, wait=120)[1:], [(m.base, ["--launch", "BrambleHolt"])])
        self.assertEqual(self.services.paths(), [SELF, VERSIONS, MOD])


@unittest.skipUnless(MANIFEST_PROGRAM, "no build with a manifest address")
class WithManifest(Scenario):
    program = MANIFEST_PROGRAM

    def test_manifest_digest_matching_the_jar_on_disk(self):
        m = self.machine
        self.services.control(manifest={"sha1": hashlib.sha1(MOD_BYTES).hexdigest().upper()})
        self.first_run()
        run = m.run(self.download)
        self.assertEqual((run.status, run.text),
                         (0, BANNER + INSTALLED + STEP2 + STEP3 + "    모드가 최신입니다.\n" + STEP4))
        self.assertEqual(self.services.paths(), [VERSIONS, "/download/manifest.json"])


@unittest.skipUnless(PROXY_PROGRAM, "no build that names the services by a host name")
class ThroughAProxy(Scenario):
    program = PROXY_PROGRAM

    def test_services_reached_through_the_proxy(self):
        m = self.machine
        proxy = "http://127.0.0.1:%d" % PORT
        run = m.run(self.download, HTTP_PROXY=proxy, NO_PROXY="other.example")
        self.assertEqual((run.status, run.text), (0, FIRST_RUN))
        requests = self.services.requests()
        self.assertEqual(len(requests), 5)
        self.assertTrue(all(r["proxied"] for r in requests), requests)

    def test_no_proxy_bypasses_it(self):
        m = self.machine
        proxy = "http://127.0.0.1:%d" % PORT
        run = m.run(self.download, HTTP_PROXY=proxy, NO_PROXY=".zelkora.test")
        self.assertEqual(run.status, 1)
        self.assertEqual(self.services.requests(), [])


if __name__ == "__main__":
    unittest.main()

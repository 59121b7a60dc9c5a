"""The GitHub road rehearsed end to end without GitHub: the release
workflow's own steps (scripts/workflow-step.sh) build a signed release from
a community folder as the repository ships it (release.sh), publish it to a
stand-in of GitHub's API and upload host (publish-github.sh), and check it
live (check-live.sh) at the latest/download addresses players use, which
redirect to another host as GitHub's do. One release, built once."""
import base64
import json
import os
import shutil
import subprocess
import tempfile
import unittest

from github_standin import GitHub
from harness import PORT, RUNNER, Services
from release_test import PASSWORD, make_certificates

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
STEP = os.path.join(TOP, "scripts", "workflow-step.sh")
BASE = "http://127.0.0.1:%d" % PORT
VERSION = "2026.12.1"
MOD_BYTES = b"PK\x03\x04 brambleholt-ui stand-in jar\n"
# The release is a Windows exe, built with the cross build's libraries.
RUNS = (RUNNER.runs_windows_programs, "needs the cross build that the release command uses")


@unittest.skipUnless(*RUNS)
class GitHubRoad(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="zelkora-github-road-")
        cls.github = GitHub("zelkora", "community")
        # The launcher's and Fabric API's listings that the live check reads.
        cls.services = Services()
        web = cls.github.base("web")
        cls.latest = "%s/%s/releases/latest/download/" % (web, cls.github.repo)

        # The community folder as an admin leaves it: the shipped document
        # with the server and this repository's latest/download addresses
        # filled in, and the jar beside it.
        community = cls.file("community")
        os.makedirs(community)
        with open(os.path.join(TOP, "community", "config.json"), encoding="utf-8") as f:
            doc = json.load(f)
        doc.update(serverAddress="play.zelkora.kr:25565", modUrl="",
                   manifestUrl=cls.latest + "manifest.json", launcherUrl=cls.latest + "ZELKORA-Setup.exe")
        with open(os.path.join(community, "config.json"), "w", encoding="utf-8") as f:
            json.dump(doc, f)
        with open(os.path.join(community, "brambleholt-ui.jar"), "wb") as f:
            f.write(MOD_BYTES)

        make_certificates(cls.tmp)
        with open(cls.file("signer.p12"), "rb") as f:
            p12 = base64.b64encode(f.read()).decode()
        cls.runner_temp = cls.file("runner")
        os.makedirs(cls.runner_temp)
        cls.env = {k: v for k, v in os.environ.items() if not k.startswith(("GITHUB_", "SIGNING_"))}
        cls.env.update(
            GITHUB_REPOSITORY=cls.github.repo, GITHUB_SERVER_URL=web,
            GITHUB_API_URL=cls.github.base("api"), GITHUB_WORKSPACE=TOP, GITHUB_EVENT_NAME="workflow_dispatch",
            RUNNER_TEMP=cls.runner_temp, GITHUB_OUTPUT=cls.file("output"),
            GITHUB_STEP_SUMMARY=cls.file("summary"), COMMUNITY_DIR=community,
            ZELKORA_GITHUB_API=BASE, ZELKORA_MODRINTH_API=BASE, LIVE_CHECK_WAIT="0")
        cls.runs = {}
        cls.runs["signing-files"] = cls.step("signing-files", SIGNING_PKCS12_BASE64=p12,
                                             SIGNING_PASSWORD=PASSWORD)
        cls.runs["build"] = cls.step("build", VERSION=VERSION, PRERELEASE="false")
        cls.runs["cleanup"] = cls.step("cleanup")
        cls.runs["publish"] = cls.step("publish", GITHUB_TOKEN=cls.github.token)
        with open(cls.file("output"), encoding="utf-8") as f:
            cls.outputs = dict(line.rstrip("\n").split("=", 1) for line in f)
        # The check job gets the release folder as an artifact, in a runner
        # of its own.
        if os.path.isdir(cls.outputs.get("dist", "")):
            shutil.copytree(cls.outputs["dist"], cls.file("artifact"))
        cls.runs["check"] = cls.step("check", DIST=cls.file("artifact"), RUNNER_TEMP=cls.file("other"))

    @classmethod
    def tearDownClass(cls):
        cls.services.stop()
        cls.github.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def file(cls, *parts):
        return os.path.join(cls.tmp, *parts)

    @classmethod
    def step(cls, name, **env):
        return subprocess.run(["bash", STEP, name], capture_output=True, text=True,
                              env=dict(cls.env, **env), timeout=1800, stdin=subprocess.DEVNULL)

    def setUp(self):
        for name, run in self.runs.items():
            self.assertEqual(run.returncode, 0, "%s: %s%s" % (name, run.stdout, run.stderr[-4000:]))

    def test_players_get_the_whole_release_at_the_latest_addresses(self):
        release = self.github.release_by_tag("v" + VERSION)
        self.assertEqual((release["draft"], self.github.latest), (False, release["id"]))
        dist = self.outputs["dist"]
        uploaded = {a["name"]: a["data"] for a in release["assets"]}
        # What players and the program fetch, and what verifies them; the
        # page goes to GitHub Pages, the rest stays in the folder.
        self.assertEqual(sorted(uploaded), ["BUILDINFO", "SHA256SUMS", "ZELKORA-Setup.exe",
                                            "brambleholt-ui.jar", "manifest.json"])
        for name, data in uploaded.items():
            with open(os.path.join(dist, name), "rb") as f:
                whole = f.read()
            if name == "SHA256SUMS":
                whole = b"".join(l for l in whole.splitlines(True) if l.split()[1].decode() in uploaded)
            self.assertEqual(data, whole, name)
        # The manifest names the jar by its tagged address, on this release.
        with open(os.path.join(dist, "manifest.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["url"], "%s/%s/releases/download/v%s/brambleholt-ui.jar"
                             % (self.github.base("web"), self.github.repo, VERSION))
        self.assertIn("  %sZELKORA-Setup.exe" % self.latest, self.runs["publish"].stdout)

        check = self.runs["check"].stdout
        self.assertIn("ok   exe: %sZELKORA-Setup.exe is the release's" % self.latest, check)
        self.assertIn("ok   https: %sZELKORA-Setup.exe: 1 redirect, http allowed for test services"
                      % self.latest, check)
        self.assertIn("checks, all passed", check)
        with open(self.file("summary"), encoding="utf-8") as f:
            self.assertIn("### Live check: passed", f.read())

    def test_the_signing_secrets_leave_no_trace(self):
        dist = self.outputs["dist"]
        self.assertIn("ZELKORA-Setup.unsigned.exe", os.listdir(dist))
        self.assertFalse(os.path.exists(os.path.join(self.runner_temp, "zelkora-signing")))
        with open(self.file("summary"), encoding="utf-8") as f:
            summary = f.read()
        for run in self.runs.values():
            self.assertNotIn(PASSWORD, run.stdout + run.stderr + summary)
        tracked = subprocess.run(["git", "-C", TOP, "status", "--porcelain", "--ignored"],
                                 capture_output=True, text=True).stdout
        self.assertNotIn("codesign", tracked)

    def test_the_page_for_pages_is_the_release_page_alone(self):
        page = self.outputs["page"]
        self.assertEqual(sorted(os.listdir(page)), ["bramble.png", "index.html"])
        with open(os.path.join(page, "index.html"), encoding="utf-8") as f:
            self.assertIn(self.latest + "ZELKORA-Setup.exe", f.read())
        self.assertEqual(self.outputs["exe"], os.path.join(self.outputs["dist"], "ZELKORA-Setup.exe"))
        self.assertEqual((self.outputs["tag"], self.outputs["prerelease"]), ("v" + VERSION, "false"))

    def test_a_failed_live_check_ends_red_with_its_lines_on_the_runs_page(self):
        release = self.github.release_by_tag("v" + VERSION)
        exe = next(a for a in release["assets"] if a["name"] == "ZELKORA-Setup.exe")
        whole = exe["data"]
        exe["data"] = whole[: 1 << 20]
        try:
            run = self.step("check", DIST=self.file("artifact"), GITHUB_STEP_SUMMARY=self.file("summary-failed"))
        finally:
            exe["data"] = whole
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        with open(self.file("summary-failed"), encoding="utf-8") as f:
            summary = f.read()
        self.assertIn("### Live check: FAILED", summary)
        self.assertIn("    FAIL exe: %sZELKORA-Setup.exe is not the release's ZELKORA-Setup.exe: 1048576 bytes"
                      % self.latest, summary)


if __name__ == "__main__":
    unittest.main()

"""scripts/workflow-step.sh, the release workflow's steps, in what they decide
before or after the build: a community document that would send players to
the wrong place is refused before anything is built, the signing secrets
become files outside the workspace and go again, and the run's page says
whether players got the release. (The build itself, published and checked
live, is rehearsed in tests/e2e/github_release_test.py.)"""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
STEP = os.path.join(TOP, "scripts", "workflow-step.sh")
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from github_standin import GitHub  # noqa: E402

SERVER = "https://github.com"
REPO = "zelkora/community"


def community_document(**fields):
    """The shipped document's fields, as a community fills them in; a fork's
    own values never reach the cases."""
    with open(os.path.join(TOP, "community", "config.json"), encoding="utf-8") as f:
        doc = json.load(f)
    latest = "%s/%s/releases/latest/download/" % (SERVER, REPO)
    doc.update(serverAddress="play.zelkora.kr:25565", modUrl="", manifestUrl=latest + "manifest.json",
               launcherUrl=latest + "ZELKORA-Setup.exe")
    doc.update(fields)
    return doc


class Steps(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zelkora-step-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.community = self.path("community")
        self.runner_temp = self.path("runner")
        os.makedirs(self.community)
        os.makedirs(self.runner_temp)

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def read(self, name):
        try:
            with open(self.path(name), encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def step(self, name, **env):
        base = {k: v for k, v in os.environ.items() if not k.startswith(("GITHUB_", "SIGNING_"))}
        base.update(GITHUB_REPOSITORY=REPO, GITHUB_SERVER_URL=SERVER, GITHUB_WORKSPACE=TOP,
                    RUNNER_TEMP=self.runner_temp, GITHUB_OUTPUT=self.path("output"),
                    GITHUB_STEP_SUMMARY=self.path("summary"), GITHUB_EVENT_NAME="workflow_dispatch",
                    COMMUNITY_DIR=self.community)
        base.update(env)
        return subprocess.run(["bash", STEP, name], capture_output=True, text=True, env=base,
                              timeout=120, stdin=subprocess.DEVNULL)

    def write_community(self, doc, jars=("brambleholt-ui.jar",)):
        with open(os.path.join(self.community, "config.json"), "w", encoding="utf-8") as f:
            json.dump(doc, f)
        for jar in jars:
            with open(os.path.join(self.community, jar), "wb") as f:
                f.write(b"PK\x03\x04 jar")

    def test_a_document_that_would_mislead_players_is_refused_before_the_build(self):
        other = SERVER + "/someone/else/releases/latest/download/ZELKORA-Setup.exe"
        cases = [
            ("the example's repository", community_document(
                launcherUrl=SERVER + "/OWNER/REPO/releases/latest/download/ZELKORA-Setup.exe"), None,
             "still says OWNER/REPO: put this repository's name there (zelkora/community)"),
            ("the example's server", community_document(serverAddress="play.example.org:25565"), None,
             "still names the example server"),
            ("another repository", community_document(launcherUrl=other), None,
             "launcherUrl leads to another repository's releases: " + other),
            ("a manifest without a jar", community_document(), (),
             "manifestUrl names this repository's releases, but community/ has no jar"),
            ("two jars", community_document(), ("a.jar", "b.jar"), "more than one jar: keep only the mod's"),
            ("a jar GitHub would rename", community_document(), ("brambleholt ui.jar",),
             "GitHub renames other file names (brambleholt ui.jar)"),
        ]
        for name, doc, jars, message in cases:
            with self.subTest(name):
                self.setUp()
                self.write_community(doc, *(() if jars is None else (jars,)))
                run = self.step("build", VERSION="2026.12.1")
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn(message, run.stderr)
                self.assertNotIn("Checking the configuration document", run.stderr)
                self.assertEqual(self.read("output"), "")

    def test_the_version_comes_from_the_form_or_the_pushed_tag(self):
        # Refused at once for its missing jar, after the version is known.
        self.write_community(community_document(), ())
        run = self.step("build", VERSION="")
        self.assertIn("no version: type one in the form", run.stderr)
        run = self.step("build", VERSION="", GITHUB_EVENT_NAME="push", GITHUB_REF_TYPE="tag",
                        GITHUB_REF_NAME="v2026.12.1")
        self.assertIn("has no jar", run.stderr)

    def test_signing_secrets_become_files_outside_the_workspace_and_go_again(self):
        secret_dir = os.path.join(self.runner_temp, "zelkora-signing")
        p12 = b"\x30\x82 not really PKCS#12 \x00\xff"
        run = self.step("signing-files", SIGNING_PKCS12_BASE64=base64.encodebytes(p12).decode(),
                        SIGNING_PASSWORD="sehr-geheim 비밀")
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(secret_dir, "codesign.p12"), "rb") as f:
            self.assertEqual(f.read(), p12)
        with open(os.path.join(secret_dir, "codesign.pass"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "sehr-geheim 비밀\n")
        self.assertEqual(os.stat(secret_dir).st_mode & 0o777, 0o700)
        self.assertNotIn("sehr-geheim", run.stdout + run.stderr)
        self.assertEqual(self.step("cleanup").returncode, 0)
        self.assertFalse(os.path.exists(secret_dir))

        cases = [
            ({}, 0, "No signing secrets: the exe is not signed."),
            ({"SIGNING_PASSWORD": "x"}, 1, "SIGNING_PASSWORD is set but SIGNING_PKCS12_BASE64 is not"),
            ({"SIGNING_PKCS12_BASE64": "not base64 !"}, 1, "SIGNING_PKCS12_BASE64 is not base64"),
        ]
        for env, status, message in cases:
            with self.subTest(message):
                run = self.step("signing-files", **env)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertIn(message, run.stderr)
                if status:
                    self.step("cleanup")
                self.assertFalse(os.path.exists(os.path.join(secret_dir, "codesign.p12")))

    def write_state(self, dist, prerelease="false"):
        work = os.path.join(self.runner_temp, "zelkora-release")
        os.makedirs(work, exist_ok=True)
        with open(os.path.join(work, "state"), "w", encoding="utf-8") as f:
            f.write("DIST=%s\nTAG=v2026.12.1\nPRERELEASE=%s\n" % (dist, prerelease))

    def test_the_runs_page_says_whether_players_got_the_release(self):
        github = GitHub(*REPO.split("/"))
        self.addCleanup(github.stop)
        dist = self.path("dist")
        os.makedirs(dist)
        for name in ("ZELKORA-Setup.exe", "manifest.json", "index.html"):
            with open(os.path.join(dist, name), "wb") as f:
                f.write(name.encode())
        with open(os.path.join(dist, "BUILDINFO"), "w", encoding="utf-8") as f:
            f.write("Commit: %s\nCommit-State: clean\n" % ("c" * 40))
        self.write_state(dist)
        env = {"GITHUB_API_URL": github.base("api"), "GITHUB_TOKEN": github.token}

        github.fail_uploads["manifest.json"] = 99
        run = self.step("publish", **env)
        self.assertEqual(run.returncode, 1)
        self.assertIn("### Not published: players keep the previous release", self.read("summary"))
        self.assertIn("could not upload manifest.json", self.read("summary"))

        github.releases.clear()
        github.fail_uploads.clear()
        run = self.step("publish", **env)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("### Published", self.read("summary"))
        self.assertIn("Release page: %s/%s/releases/tag/v2026.12.1" % (github.base("web"), REPO),
                      self.read("summary"))

    def test_a_pre_release_has_no_live_check(self):
        self.write_state(self.path("dist"), prerelease="true")
        run = self.step("check")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("A pre-release: the players' addresses still lead to the latest release",
                      self.read("summary"))


if __name__ == "__main__":
    unittest.main()

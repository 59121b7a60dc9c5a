"""The GitHub road rehearsed end to end without GitHub: the workflows' jobs,
each in a runner of its own, through their own steps
(release/workflow-step.sh), handing the release on as artifacts named as
the workflow names them. The build job makes the release from a community
folder as the repository ships it (release.sh), the sign job signs it with
the secrets, the publish job publishes it to a stand-in of GitHub's API and
upload host (publish-github.sh), the page job's deployment is a folder that
a loopback server serves, and the live check (check-live.sh) fetches the
latest/download addresses players use, which redirect to another host as
GitHub's do. On the way a publish job fails and a page is refused; "Re-run
failed jobs" repeats them, with the next attempt's number, and finishes the
same release. The road of an exe signed on the admin's PC goes from a draft,
through osslsigncode playing signtool, to the "publish signed draft"
workflow's jobs."""
import base64
import functools
import json
import os
import shutil
import subprocess
import tempfile
import threading
import unittest
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer

from github_standin import GitHub
from harness import PORT, RUNNER, Services
from release_test import PASSWORD, SIGNER, make_certificates

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
STEP = os.path.join(TOP, "release", "workflow-step.sh")
BASE = "http://127.0.0.1:%d" % PORT
VERSION = "2026.12.1"
MOD_BYTES = b"PK\x03\x04 brambleholt-ui stand-in jar\n"
CONTACT = "https://discord.gg/brambleholt"
# The release is a Windows exe, built with the cross build's libraries.
RUNS = (RUNNER.runs_windows_programs, "needs the cross build that the release command uses")


class Quiet(SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Road:
    """One workflow run's stand-ins and artifacts: GitHub, the launcher's and
    Fabric API's listings, a Pages host, and the community folder."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.github = GitHub("zelkora", "community")
        # The listings that a first run reads, which the live check fetches.
        self.services = Services()
        self.pages = os.path.join(tmp, "pages")
        os.makedirs(self.pages)
        self.pages_server = ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=self.pages))
        threading.Thread(target=self.pages_server.serve_forever, args=(0.05,), daemon=True).start()
        self.page_url = "http://127.0.0.1:%d/" % self.pages_server.server_address[1]
        web = self.github.base("web")
        self.latest = "%s/%s/releases/latest/download/" % (web, self.github.repo)
        self.artifacts = {}

        # The community folder as an admin leaves it: the shipped document
        # with the server and this repository's latest/download addresses
        # filled in, and the jar beside it.
        self.community = os.path.join(tmp, "community")
        os.makedirs(self.community)
        with open(os.path.join(TOP, "community", "config.json"), encoding="utf-8") as f:
            doc = json.load(f)
        doc.update(serverAddress="mc.brambleholt.kr:25565", modUrl="",
                   manifestUrl=self.latest + "manifest.json", launcherUrl=self.latest + "ZELKORA-Setup.exe")
        with open(os.path.join(self.community, "config.json"), "w", encoding="utf-8") as f:
            json.dump(doc, f)
        with open(os.path.join(self.community, "brambleholt-ui.jar"), "wb") as f:
            f.write(MOD_BYTES)

        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("GITHUB_", "SIGNING_", "COMMUNITY_", "SIGN_ON_PC"))}
        self.env.update(
            GITHUB_ACTIONS="true", GITHUB_REPOSITORY=self.github.repo, GITHUB_SERVER_URL=web,
            GITHUB_API_URL=self.github.base("api"), GITHUB_WORKSPACE=TOP, GITHUB_EVENT_NAME="workflow_dispatch",
            COMMUNITY_DIR=self.community, COMMUNITY_CONTACT=CONTACT, ZELKORA_GITHUB_API=BASE,
            ZELKORA_MODRINTH_API=BASE, LIVE_CHECK_WAIT="0")

    def stop(self):
        self.pages_server.shutdown()
        self.pages_server.server_close()
        self.services.stop()
        self.github.stop()

    def job(self, name, attempt=1, workflow="release"):
        return Job(self, name, attempt, workflow)

    def deploy_page(self, job):
        """What upload-pages-artifact and deploy-pages do with the page that
        the page job's step made."""
        shutil.rmtree(self.pages)
        shutil.copytree(os.path.join(job.env["RUNNER_TEMP"], "zelkora-release", "page"), self.pages)


class Job:
    """A job of a workflow's run in a runner of its own: its temporary
    folder, outputs and summary, and the run's artifacts."""

    def __init__(self, road, name, attempt, workflow):
        self.road = road
        self.workflow = workflow
        self.dir = os.path.join(road.tmp, "%s-%s-%d" % (workflow, name, attempt))
        os.makedirs(os.path.join(self.dir, "temp"))
        self.env = dict(road.env, RUNNER_TEMP=os.path.join(self.dir, "temp"), GITHUB_RUN_ATTEMPT=str(attempt),
                        GITHUB_OUTPUT=os.path.join(self.dir, "output"),
                        GITHUB_STEP_SUMMARY=os.path.join(self.dir, "summary"))
        self.runs = []

    def step(self, name, **env):
        run = subprocess.run(["bash", STEP, name], capture_output=True, text=True, env=dict(self.env, **env),
                             timeout=1800, stdin=subprocess.DEVNULL)
        self.runs.append((name, run))
        return run

    def outputs(self):
        try:
            with open(self.env["GITHUB_OUTPUT"], encoding="utf-8") as f:
                return dict(line.rstrip("\n").split("=", 1) for line in f)
        except FileNotFoundError:
            return {}

    def summary(self):
        try:
            with open(self.env["GITHUB_STEP_SUMMARY"], encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def upload(self):
        """upload-artifact: the folder the step named, under the name it
        gave, which no earlier attempt may have used."""
        name, folder = self.outputs()["artifact"], self.outputs()["folder"]
        key = (self.workflow, name)
        assert key not in self.road.artifacts, key
        self.road.artifacts[key] = os.path.join(self.road.tmp, "artifacts", self.workflow, name)
        shutil.copytree(folder, self.road.artifacts[key])
        return name

    def download(self, name, folder="zelkora-release"):
        path = os.path.join(self.env["RUNNER_TEMP"], folder)
        shutil.copytree(self.road.artifacts[self.workflow, name], path)
        return path


def start_road(cls, prefix):
    """The test class's folder, stand-ins and signing certificates, all
    taken down again even when its set-up fails."""
    cls.tmp = tempfile.mkdtemp(prefix=prefix)
    cls.addClassCleanup(shutil.rmtree, cls.tmp, True)
    cls.road = Road(cls.tmp)
    cls.addClassCleanup(cls.road.stop)
    cls.github = cls.road.github
    make_certificates(cls.tmp)
    return cls.road


@unittest.skipUnless(*RUNS)
class GitHubRoad(unittest.TestCase):
    """The release workflow: build, sign, publish (red, then run again),
    page (refused, then run again after the rule is added), live check."""

    @classmethod
    def setUpClass(cls):
        road = start_road(cls, "zelkora-github-road-")
        with open(os.path.join(cls.tmp, "signer.p12"), "rb") as f:
            p12 = base64.b64encode(f.read()).decode()
        cls.expected = []  # (job, step, status)

        cls.build = road.job("build")
        cls.expect(cls.build, "check-document", 0)
        cls.expect(cls.build, "build", 0, VERSION=VERSION, PRERELEASE="false")
        built = cls.build.upload()

        cls.sign = road.job("sign")
        cls.sign.download(built, "zelkora-built")
        cls.expect(cls.sign, "signing-files", 0, SIGNING_PKCS12_BASE64=p12, SIGNING_PASSWORD=PASSWORD,
                   GITHUB_TOKEN=cls.github.token)
        cls.expect(cls.sign, "sign", 0, BUILT=os.path.join(cls.sign.env["RUNNER_TEMP"], "zelkora-built"))
        cls.expect(cls.sign, "cleanup", 0)
        cls.release = cls.sign.upload()
        tag = cls.build.outputs()["tag"]
        github = {"GITHUB_TOKEN": cls.github.token, "TAG": tag}
        draft = dict(github, PRERELEASE=cls.build.outputs()["prerelease"], GITHUB_REF_TYPE="branch",
                     GITHUB_REF_NAME="main")

        # The first draft job fails at an upload; nothing is public.
        cls.github.fail_uploads["manifest.json"] = 99
        cls.draft_failed = road.job("draft")
        cls.draft_failed.download(cls.release)
        cls.expect(cls.draft_failed, "draft", 1, **draft)
        cls.github.fail_uploads.clear()
        # "Re-run failed jobs" finds no signed release of its own attempt and
        # says to run all jobs; that run builds and signs again and finishes
        # the same draft.
        cls.draft_rerun = road.job("draft", 2)
        cls.expect(cls.draft_rerun, "draft", 1, **draft)
        cls.build = road.job("build", 3)
        cls.expect(cls.build, "build", 0, VERSION=VERSION, PRERELEASE="false")
        built = cls.build.upload()
        cls.sign = road.job("sign", 3)
        cls.sign.download(built, "zelkora-built")
        cls.expect(cls.sign, "signing-files", 0, SIGNING_PKCS12_BASE64=p12, SIGNING_PASSWORD=PASSWORD,
                   GITHUB_TOKEN=cls.github.token)
        cls.expect(cls.sign, "sign", 0, BUILT=os.path.join(cls.sign.env["RUNNER_TEMP"], "zelkora-built"))
        cls.expect(cls.sign, "cleanup", 0)
        cls.release = cls.sign.upload()
        cls.draft = road.job("draft", 3)
        cls.draft.download(cls.release)
        cls.expect(cls.draft, "draft", 0, **draft)
        cls.drafts_after_failure = [r["draft"] for r in cls.github.releases_of(tag)]
        cls.attest = road.job("attest", 3)
        cls.expect(cls.attest, "fetch-draft", 0, **github)

        # Publishing fails on every try; "Re-run failed jobs" runs it again
        # with nothing from the earlier attempt but the draft on GitHub.
        for _ in range(5):
            cls.github.fail("patch")
        cls.publish_failed = road.job("publish", 3)
        cls.expect(cls.publish_failed, "publish", 1, **draft)
        cls.github.faults.clear()
        cls.publish = road.job("publish", 4)
        cls.expect(cls.publish, "publish", 0, **draft)

        # GitHub refuses the page of a tag's run (no `v*` rule yet): the
        # live check says which rule to add.
        cls.check_refused = road.job("check", 4)
        cls.expect(cls.check_refused, "check", 1, PAGE_RESULT="failure", GITHUB_REF_TYPE="tag", **github)

        # The rule added, attempt 5: the page made again from the published
        # release and deployed, the check passes.
        cls.page = road.job("page", 5)
        cls.expect(cls.page, "page", 0, **github)
        road.deploy_page(cls.page)
        cls.check = road.job("check", 5)
        cls.expect(cls.check, "check", 0, PAGE_RESULT="success", PAGE_URL=road.page_url,
                   **dict(github, GITHUB_TOKEN=cls.github.read_token))

    @classmethod
    def expect(cls, job, step, status, **env):
        cls.expected.append((job, step, status, job.step(step, **env)))

    def setUp(self):
        for job, step, status, run in self.expected:
            self.assertEqual(run.returncode, status, "%s %s: %s%s" % (job.dir, step, run.stdout, run.stderr[-4000:]))

    def dist(self):
        return os.path.join(self.road.artifacts["release", self.release], "release")

    def expected_run(self, job):
        return next(run for j, _, _, run in self.expected if j is job)

    def buildinfo(self):
        with open(os.path.join(self.dist(), "BUILDINFO"), encoding="utf-8") as f:
            return dict(line.rstrip("\n").split(": ", 1) for line in f if ": " in line)

    def test_players_get_the_whole_release_at_the_latest_addresses(self):
        release = self.github.release_by_tag("v" + VERSION)
        self.assertEqual((release["draft"], self.github.latest), (False, release["id"]))
        dist = self.dist()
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
        # The exe that players get is the signed one.
        verify = subprocess.run(["osslsigncode", "verify", "-CAfile", os.path.join(self.tmp, "ca.pem"),
                                 "-in", os.path.join(dist, "ZELKORA-Setup.exe")], capture_output=True, text=True)
        self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
        # The manifest names the jar by its tagged address, on this release.
        with open(os.path.join(dist, "manifest.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["url"], "%s/%s/releases/download/v%s/brambleholt-ui.jar"
                             % (self.github.base("web"), self.github.repo, VERSION))

        check = self.expected[-1][3].stdout
        self.assertIn("ok   exe: %sZELKORA-Setup.exe is the release's" % self.road.latest, check)
        self.assertIn("ok   https: %sZELKORA-Setup.exe: 1 redirect, http allowed for test services"
                      % self.road.latest, check)
        self.assertIn(self.road.page_url, check)
        self.assertIn("checks, all passed", check)
        self.assertIn("### Live check: passed", self.check.summary())

    def test_failed_jobs_run_again_finish_the_same_release(self):
        # Artifacts serve the attempt that made them; no job took another's.
        self.assertEqual(sorted(self.road.artifacts), [("release", "built-1"), ("release", "built-3"),
                                                       ("release", "release-1"), ("release", "release-3")])
        self.assertIn('press "Re-run all jobs"', self.expected_run(self.draft_rerun).stderr)
        self.assertEqual(self.drafts_after_failure, [True])
        self.assertEqual(self.github.tags["v" + VERSION], self.buildinfo()["Commit"])
        self.assertIn("게시하지 못했습니다", self.publish_failed.summary())
        self.assertEqual([r["draft"] for r in self.github.releases_of("v" + VERSION)], [False])
        self.assertIn("게시했습니다", self.publish.summary())
        refused = self.check_refused.summary()
        self.assertIn("### The download page was not deployed", refused)
        self.assertIn("add a tag rule `v*`", refused)
        # The attest job's exe is the one that players get.
        with open(os.path.join(self.attest.env["RUNNER_TEMP"], "zelkora-release", "release",
                               "ZELKORA-Setup.exe"), "rb") as f:
            attested = f.read()
        release = self.github.release_by_tag("v" + VERSION)
        self.assertEqual(attested, next(a["data"] for a in release["assets"] if a["name"] == "ZELKORA-Setup.exe"))

        # A publish job run once more finds the release already published.
        again = self.road.job("publish-again")
        run = again.step("publish", GITHUB_TOKEN=self.github.token, TAG="v" + VERSION)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("already published", again.summary())
        self.assertEqual(len(self.github.releases_of("v" + VERSION)), 1)

    def test_the_signing_secrets_leave_no_trace(self):
        self.assertIn("ZELKORA-Setup.unsigned.exe", os.listdir(self.dist()))
        self.assertFalse(os.path.exists(os.path.join(self.sign.env["RUNNER_TEMP"], "zelkora-signing")))
        self.assertIn("Signed by CN=%s,O=BrambleHolt." % SIGNER, self.sign.summary())
        for job, _, _, run in self.expected:
            self.assertNotIn(PASSWORD, run.stdout + run.stderr + job.summary())
        tracked = subprocess.run(["git", "-C", TOP, "status", "--porcelain", "--ignored"],
                                 capture_output=True, text=True).stdout
        self.assertNotIn("codesign", tracked)

    def test_the_page_for_pages_is_the_release_page_alone(self):
        self.assertEqual(sorted(os.listdir(self.road.pages)), ["bramble.png", "index.html"])
        with open(os.path.join(self.road.pages, "index.html"), encoding="utf-8") as f:
            page = f.read()
        # Made again from the published release, it is the sign job's page.
        with open(os.path.join(self.dist(), "index.html"), encoding="utf-8") as f:
            self.assertEqual(page, f.read())
        self.assertIn(self.road.latest + "ZELKORA-Setup.exe", page)
        self.assertIn(CONTACT, page)
        self.assertIn(SIGNER, page)
        self.assertEqual((self.build.outputs()["tag"], self.build.outputs()["prerelease"]), ("v" + VERSION, "false"))

    def test_a_failed_live_check_ends_red_with_its_lines_on_the_runs_page(self):
        release = self.github.release_by_tag("v" + VERSION)
        exe = next(a for a in release["assets"] if a["name"] == "ZELKORA-Setup.exe")
        whole = exe["data"]
        exe["data"] = whole[: 1 << 20]
        try:
            check = self.road.job("check-again")
            run = check.step("check", PAGE_RESULT="success", DIST=self.dist())
        finally:
            exe["data"] = whole
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn("### Live check: FAILED", check.summary())
        self.assertIn("    FAIL exe: %sZELKORA-Setup.exe is not the release's ZELKORA-Setup.exe: 1048576 bytes"
                      % self.road.latest, check.summary())


@unittest.skipUnless(*RUNS)
class SignedOnThePC(unittest.TestCase):
    """The release workflow with "sign on my PC" stops at a complete draft;
    the admin signs its exe (osslsigncode playing signtool) and uploads it
    into the draft; the "publish signed draft" workflow's jobs publish it,
    deploy its page and check it."""

    @classmethod
    def setUpClass(cls):
        road = start_road(cls, "zelkora-github-pc-")
        cls.runs = []
        build = road.job("build")
        cls.runs.append(build.step("build", VERSION=VERSION, SIGN_ON_PC="true"))
        if cls.runs[-1].returncode:
            raise AssertionError(cls.runs[-1].stderr[-4000:])
        built = build.upload()
        sign = road.job("sign")
        sign.download(built, "zelkora-built")
        cls.runs.append(sign.step("sign", SIGN_ON_PC="true",
                                  BUILT=os.path.join(sign.env["RUNNER_TEMP"], "zelkora-built")))
        release = sign.upload()
        cls.publish = road.job("draft")
        cls.publish.download(release)
        cls.runs.append(cls.publish.step("draft", SIGN_ON_PC="true", GITHUB_TOKEN=cls.github.token,
                                         TAG="v" + VERSION))
        cls.draft = [r["draft"] for r in cls.github.releases_of("v" + VERSION)]

        # On the admin's PC: the exe from the draft, signed, and uploaded
        # into the same draft under the name the summary gave.
        draft = cls.github.releases_of("v" + VERSION)[0]
        unsigned = next(a["data"] for a in draft["assets"] if a["name"] == "ZELKORA-Setup.exe")
        with open(os.path.join(cls.tmp, "unsigned.exe"), "wb") as f:
            f.write(unsigned)
        subprocess.run(["osslsigncode", "sign", "-pkcs12", "signer.p12", "-readpass", "password", "-h", "sha256",
                        "-in", "unsigned.exe", "-out", "signed.exe"], cwd=cls.tmp, check=True, capture_output=True)
        with open(os.path.join(cls.tmp, "signed.exe"), "rb") as f:
            cls.signed = f.read()
        with cls.github.lock:
            cls.github._new_asset(draft, "ZELKORA-Setup.signed.exe", cls.signed, "uploaded")

        # The "publish signed draft" workflow: publishing fails on every try
        # and is run again, and each job after it takes the release from
        # GitHub, with no artifact of an earlier attempt.
        workflow = "publish signed draft"
        env = {"GITHUB_TOKEN": cls.github.token, "TAG": "v" + VERSION}
        # Where the build came from: on a private repository, its commit on
        # the branch.
        record = next(a["data"] for a in draft["assets"] if a["name"] == "BUILDINFO").decode()
        commit = next(l.split(": ", 1)[1] for l in record.splitlines() if l.startswith("Commit: "))
        cls.github.branches["main"] = commit
        cls.github.history["main"] = {commit}
        provenance = road.job("provenance", workflow=workflow)
        cls.runs.append(provenance.step("provenance", PRIVATE_REPOSITORY="true", DEFAULT_BRANCH="main", **env))
        failed = road.job("publish", workflow=workflow)
        for _ in range(5):
            cls.github.fail("patch")
        cls.failed_publish = failed.step("publish-signed", **env)
        cls.github.faults.clear()
        cls.signed_publish = road.job("publish", 2, workflow=workflow)
        cls.runs.append(cls.signed_publish.step("check-document"))
        cls.runs.append(cls.signed_publish.step("publish-signed", **env))
        attest = road.job("attest", 2, workflow=workflow)
        cls.runs.append(attest.step("fetch", **env))
        page = road.job("page", 2, workflow=workflow)
        cls.runs.append(page.step("page", **env))
        if cls.runs[-1].returncode == 0:
            road.deploy_page(page)
        cls.check = road.job("check", 2, workflow=workflow)
        cls.runs.append(cls.check.step("check", PAGE_RESULT="success", PAGE_URL=road.page_url,
                                       ATTEST_RESULT="success", **env))

    def test_the_signed_draft_is_published_with_its_page_and_checked(self):
        self.assertEqual(self.failed_publish.returncode, 1, self.failed_publish.stderr[-4000:])
        for run in self.runs:
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr[-4000:])
        self.assertEqual(self.draft, [True])
        self.assertIn("publish signed draft", self.publish.summary())
        release = self.github.release_by_tag("v" + VERSION)
        self.assertEqual((release["draft"], self.github.latest), (False, release["id"]))
        assets = {a["name"]: a["data"] for a in release["assets"]}
        self.assertEqual(assets["ZELKORA-Setup.exe"], self.signed)
        self.assertNotIn("ZELKORA-Setup.signed.exe", assets)
        with open(os.path.join(self.road.pages, "index.html"), encoding="utf-8") as f:
            page = f.read()
        self.assertIn(SIGNER, page)
        self.assertIn(CONTACT, page)
        self.assertIn("### Live check: passed", self.check.summary())


if __name__ == "__main__":
    unittest.main()

"""release/workflow-step.sh, the workflows' steps, in what they decide around
the build: a community document that would mislead players is refused
before anything is installed, each message naming the key and what to write
there; the page's contact is required on this road; the signing secrets
become files outside the workspace and go again; the sign job signs the
built exe (a legacy .pfx too) and hands on an artifact named for its
attempt; and the run's page says whether players got the release, and which
rule lets a refused page through. (The whole road, built, signed, published
and checked live, is rehearsed in tests/e2e/github_release_test.py.)"""
import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
STEP = os.path.join(TOP, "release", "workflow-step.sh")
PAGE = os.path.join(TOP, "release", "download-page.py")
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from adopt_signed_test import with_checksum  # noqa: E402
from check_live_test import program_bytes  # noqa: E402
from github_standin import GitHub  # noqa: E402
from statement_check import Host, verify_statement  # noqa: E402

SERVER = "https://github.com"
REPO = "zelkora/community"
LATEST = "%s/%s/releases/latest/download/" % (SERVER, REPO)
PASSWORD = "sehr-geheim 비밀"


def community_document(**fields):
    """The shipped document's fields, as a community fills them in; a fork's
    own values never reach the cases."""
    with open(os.path.join(TOP, "community", "config.json"), encoding="utf-8") as f:
        doc = json.load(f)
    doc.update(serverAddress="mc.brambleholt.kr:25565", modUrl="", manifestUrl=LATEST + "manifest.json",
               launcherUrl=LATEST + "ZELKORA-Setup.exe")
    doc.update(fields)
    return doc


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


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

    def outputs(self):
        return dict(line.split("=", 1) for line in self.read("output").splitlines())

    def step(self, *args, **env):
        base = {k: v for k, v in os.environ.items()
                if not k.startswith(("GITHUB_", "SIGNING_", "COMMUNITY_", "SIGN_ON_PC"))}
        base.update(GITHUB_REPOSITORY=REPO, GITHUB_SERVER_URL=SERVER, GITHUB_WORKSPACE=TOP,
                    RUNNER_TEMP=self.runner_temp, GITHUB_OUTPUT=self.path("output"),
                    GITHUB_STEP_SUMMARY=self.path("summary"), GITHUB_EVENT_NAME="workflow_dispatch",
                    COMMUNITY_DIR=self.community)
        base.update(env)
        return subprocess.run(["bash", STEP, *args], capture_output=True, text=True, env=base,
                              timeout=120, stdin=subprocess.DEVNULL)

    def write_community(self, doc, jars=("brambleholt-ui.jar",)):
        with open(os.path.join(self.community, "config.json"), "w", encoding="utf-8") as f:
            f.write(doc if isinstance(doc, str) else json.dumps(doc))
        for jar in jars:
            with open(os.path.join(self.community, jar), "wb") as f:
                f.write(b"PK\x03\x04 jar")

    def test_the_document_is_checked_as_the_program_reads_it(self):
        other = SERVER + "/someone/else/releases/latest/download/ZELKORA-Setup.exe"
        where = "write %sZELKORA-Setup.exe" % LATEST
        cases = [
            ("the example's repository",
             community_document(launcherUrl=SERVER + "/OWNER/REPO/releases/latest/download/ZELKORA-Setup.exe"),
             "launcherUrl: still says OWNER/REPO, as the example: " + where),
            ("the guide's placeholder",
             community_document(manifestUrl=SERVER + "/<소유자>/<저장소>/releases/latest/download/manifest.json"),
             "manifestUrl: still says <소유자>, as the example: write %smanifest.json" % LATEST),
            ("the example's server", community_document(serverAddress="play.example.org:25565"),
             "serverAddress: still the example play.example.org:25565: write the community's own game server"),
            *[("the guide's server " + host, community_document(serverAddress=host),
               "serverAddress: still the example " + host) for host in ("play.zelkora.kr:25565", "mc.우리서버.kr:25565")],
            ("an example host", community_document(modUrl="https://zelkora.example/download/mod.jar"),
             "modUrl: names an example host (zelkora.example): write the jar's own address, or leave it empty"),
            ("no server", community_document(serverAddress=""), "serverAddress: empty: write"),
            ("another repository", community_document(launcherUrl=other),
             "launcherUrl: leads to another repository's releases: %s (this one is %s): %s" % (other, REPO, where)),
            ("one release only",
             community_document(launcherUrl=SERVER + "/" + REPO + "/releases/download/v1.0.0/ZELKORA-Setup.exe"),
             "launcherUrl: names one release only"),
            ("an asset no release has", community_document(launcherUrl=LATEST + "zelkora-setup.exe"),
             "launcherUrl: names an asset that no release has"),
            # The program takes a key in any letter case, and the last one.
            ("another repository, in another letter case",
             json.dumps({**community_document(launcherUrl=""), "LAUNCHERURL": other}),
             "launcherUrl: written 2 times (launcherUrl, LAUNCHERURL); the program takes the last: keep one"),
            ("another repository under a key in capitals",
             json.dumps({k: v for k, v in community_document(ServerAddress=None).items() if k != "launcherUrl"}
                        | {"LauncherURL": other}),
             "LauncherURL: leads to another repository's releases"),
            ("a number", json.dumps(community_document(serverAddress=25565)),
             "serverAddress: the program takes only text here"),
            ("not JSON", '{"serverAddress": "a:1",}', "is not a JSON document that the program reads"),
        ]
        for name, doc, message in cases:
            with self.subTest(name):
                self.write_community(doc)
                run = self.step("check-document", os.path.join(self.community, "config.json"))
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn(message, run.stderr)
                # The build refuses it too, before anything is built.
                run = self.step("build", VERSION="2026.12.1")
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn(message, run.stderr)
                self.assertNotIn("Checking the configuration document", run.stderr)
                self.assertEqual(self.read("output"), "")

        # Keys in another letter case, repository names too, are what the program reads.
        self.write_community({"SERVERADDRESS": "mc.brambleholt.kr:25565",
                              "launcherurl": LATEST.replace(REPO, REPO.upper()) + "ZELKORA-Setup.exe",
                              "manifestUrl": None, "modUrl": "https://cdn.brambleholt.kr/mod.jar"})
        run = self.step("check-document")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("leads players to this repository (zelkora/community)", run.stderr)

    def test_on_this_road_the_page_has_a_contact(self):
        self.write_community(community_document())
        cases = [
            ({}, "저장소 변수 COMMUNITY_CONTACT가 없습니다"),
            ({"COMMUNITY_CONTACT": "discord.gg/zelkora"}, "COMMUNITY_CONTACT가 https 주소가 아닙니다"),
            ({"COMMUNITY_CONTACT": "https://discord.gg/…"}, "COMMUNITY_CONTACT가 안내서의 예시 그대로입니다"),
        ]
        for env, message in cases:
            with self.subTest(message):
                run = self.step("check-document", GITHUB_ACTIONS="true", **env)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn(message, run.stderr)
                self.assertIn("Settings → Secrets and variables → Actions → Variables", run.stderr)
        # An invite may expire while the page still shows it: one warning on
        # the run's page, with the fix; a lasting address passes quietly.
        for contact, warned in (("https://discord.gg/zelkora", True), ("https://cafe.naver.com/zelkora", False)):
            with self.subTest(contact):
                run = self.step("check-document", GITHUB_ACTIONS="true", COMMUNITY_CONTACT=contact)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stdout.count("::warning title=COMMUNITY_CONTACT::"), 1 if warned else 0, run.stdout)
                if warned:
                    self.assertIn("기한 없음(Never)", run.stdout)

    def test_jars_the_release_cannot_use_are_refused_before_the_build(self):
        cases = [
            ("a manifest without a jar", (), "manifestUrl names this repository's releases, but community/ has no jar"),
            ("two jars", ("a.jar", "b.jar"), "more than one jar: keep only the mod's"),
            ("a jar GitHub would rename", ("brambleholt ui.jar",), "GitHub renames other file names (brambleholt ui.jar)"),
        ]
        for name, jars, message in cases:
            with self.subTest(name):
                self.setUp()
                self.write_community(community_document(), jars)
                run = self.step("build", VERSION="2026.12.1")
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn(message, run.stderr)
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
                        SIGNING_PASSWORD=PASSWORD)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(secret_dir, "codesign.p12"), "rb") as f:
            self.assertEqual(f.read(), p12)
        with open(os.path.join(secret_dir, "codesign.pass"), encoding="utf-8") as f:
            self.assertEqual(f.read(), PASSWORD + "\n")
        self.assertEqual(os.stat(secret_dir).st_mode & 0o777, 0o700)
        self.assertNotIn(PASSWORD, run.stdout + run.stderr)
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

    def test_no_secret_is_written_where_the_environment_does_not_guard_it(self):
        github = GitHub(*REPO.split("/"))
        self.addCleanup(github.stop)
        secret_dir = os.path.join(self.runner_temp, "zelkora-signing")
        env = {"GITHUB_ACTIONS": "true", "GITHUB_API_URL": github.base("api"), "GITHUB_TOKEN": github.token,
               "SIGNING_PKCS12_BASE64": base64.b64encode(b"p12").decode(), "SIGNING_PASSWORD": PASSWORD}
        guarded = github.environments["release"]
        cases = [
            ("no such environment", None, 1, "환경 release가 없습니다"),
            # Created by the job naming it: no rule at all.
            ("no deployment policy", dict(guarded, deployment_branch_policy=None, protection_rules=[]), 1,
             "환경 release에 배포 규칙이 없어"),
            ("chosen branches and tags", guarded, 0, "allows chosen branches and tags only"),
        ]
        for name, environment, status, message in cases:
            with self.subTest(name):
                github.environments = {"release": environment} if environment else {}
                run = self.step("signing-files", **env)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertIn(message, run.stderr)
                if status:
                    self.assertIn("Deployment branches and tags", run.stderr)
                    self.assertFalse(os.path.exists(os.path.join(secret_dir, "codesign.p12")))
                self.step("cleanup")

    def test_signing_secrets_of_the_repository_are_refused(self):
        self.write_community(community_document())
        run = self.step("check-document", SIGNING_SECRETS_OUTSIDE_ENVIRONMENT="true")
        self.assertEqual(run.returncode, 1)
        self.assertIn("저장소 비밀(Repository secrets)에 있습니다", run.stderr)
        self.assertIn("Settings → Environments → release → Environment secrets", run.stderr)
        self.assertEqual(self.step("check-document", SIGNING_SECRETS_OUTSIDE_ENVIRONMENT="false").returncode, 0)

    def built_release(self):
        """The build job's artifact, fetched by the sign job: release/ as
        release.sh lays it out around a small program, and page/."""
        built = self.path("built")
        dist = os.path.join(built, "release")
        os.makedirs(dist)
        self.exe = with_checksum(program_bytes(256 * 1024))
        files = {
            "ZELKORA-Setup.exe": self.exe,
            "config.json": json.dumps(community_document()).encode(),
            "BUILDINFO": b"Format: ZELKORA-Setup buildinfo 1\nVersion: 2026.12.1\n",
            "RELEASE.txt": ("ZELKORA-Setup 2026.12.1\n\nContact:    https://discord.gg/zelkora\n"
                            "Signed:     no\n\n  ZELKORA-Setup.exe, %d bytes, at every start\n"
                            % len(self.exe)).encode(),
        }
        for name, data in files.items():
            with open(os.path.join(dist, name), "wb") as f:
                f.write(data)
        subprocess.run(["python3", PAGE, "--release", dist, "--launcher-url", LATEST + "ZELKORA-Setup.exe",
                        "--version", "2026.12.1", "--contact", "https://discord.gg/zelkora"], check=True)
        subprocess.run("sha256sum -- * >SHA256SUMS", shell=True, cwd=dist, check=True)
        shutil.copytree(dist, os.path.join(built, "page"))
        return built

    def test_the_sign_job_signs_a_keyed_release_only_behind_a_required_reviewer(self):
        host = Host()  # the community host, with no statement yet
        self.addCleanup(host.close)
        keys = self.path("keys")
        with open(self.path("key.pass"), "w") as f:
            f.write(PASSWORD + "\n")
        subprocess.run(["bash", os.path.join(TOP, "release", "update-keys.sh"), "new", keys, "--pass-file",
                        self.path("key.pass")], check=True, capture_output=True)
        with open(os.path.join(keys, "release-key.json")) as f:
            key_text = f.read()
        built = self.built_release()
        dist = os.path.join(built, "release")
        config = os.path.join(dist, "config.json")
        with open(config, "w") as f:
            json.dump(community_document(launcherUrl=host.base + "/ZELKORA-Setup.exe",
                                         updateKeys=[json.loads(key_text)["public"]]), f)
        exe = os.path.join(dist, "ZELKORA-Setup.exe")
        run = subprocess.run(["bash", os.path.join(TOP, "release", "update-keys.sh"), "statement", "--config",
                              config, "--exe", exe, "--version", "2026.12.1", "--allow-http", "--out",
                              os.path.join(dist, "ZELKORA-Setup.exe.statement")], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        subprocess.run("sha256sum -- $(ls | grep -v SHA256SUMS) >SHA256SUMS", shell=True, cwd=dist, check=True)
        secret = {"UPDATE_KEY": key_text, "UPDATE_KEY_PASSPHRASE": PASSWORD}
        github = GitHub(*REPO.split("/"))
        self.addCleanup(github.stop)
        actions = {"GITHUB_ACTIONS": "true", "GITHUB_API_URL": github.base("api"), "GITHUB_TOKEN": github.token}
        guarded = github.environments["release"]
        reviewed = dict(guarded, protection_rules=guarded["protection_rules"] + [
            {"type": "required_reviewers", "reviewers": [{"type": "User", "reviewer": {"login": "admin"}}]}])
        key_file = os.path.join(self.runner_temp, "zelkora-signing", "update-key.json")
        for name, environment, status, message in (
                ("a deployment rule without a reviewer", guarded, 1, "필수 검토자가 없어"),
                ("a required reviewer", reviewed, 0, "with a required reviewer")):
            with self.subTest(name):
                github.environments = {"release": environment}
                run = self.step("signing-files", **actions, **secret)
                self.assertEqual(run.returncode, status, run.stderr)
                self.assertIn(message, run.stderr)
                self.assertEqual(os.path.exists(key_file), status == 0)
                self.assertNotIn(PASSWORD, run.stdout + run.stderr)

        served = {"GITHUB_SERVER_URL": "http://127.0.0.1:9"}
        run = self.step("sign", BUILT=built, **served)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertNotIn(PASSWORD, run.stdout + run.stderr)
        out = os.path.join(self.runner_temp, "zelkora-release", "release")
        self.assertFalse(os.path.exists(os.path.join(out, "ZELKORA-Setup.exe.statement")))
        verify_statement(self, os.path.join(out, "config.json"), os.path.join(out, "ZELKORA-Setup.exe.sig"),
                         os.path.join(out, "ZELKORA-Setup.exe"))
        check = subprocess.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=out, capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertIn("a stolen GitHub account", self.read("summary"))

        # On the admin's PC, the statement stays to be signed there; without
        # the key and not on the PC, nothing is signed.
        run = self.step("sign", BUILT=built, SIGN_ON_PC="true", **served)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertTrue(os.path.exists(os.path.join(out, "ZELKORA-Setup.exe.statement")))
        self.assertFalse(os.path.exists(os.path.join(out, "ZELKORA-Setup.exe.sig")))
        self.step("cleanup")
        run = self.step("sign", BUILT=built, **served)
        self.assertEqual(run.returncode, 1)
        self.assertIn("비밀 UPDATE_KEY가 없습니다", run.stderr)

    def test_the_sign_job_signs_the_built_exe_even_with_a_legacy_pfx(self):
        built = self.built_release()
        # A .pfx as OpenSSL 1.x and older Windows exports write it (RC2-40).
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out", "cert.pem",
                "-days", "2", "-subj", "/CN=BrambleHolt Legacy", cwd=self.tmp)
        with open(self.path("password"), "w", encoding="utf-8") as f:
            f.write(PASSWORD + "\n")
        openssl("pkcs12", "-export", "-legacy", "-in", "cert.pem", "-inkey", "key.pem", "-out", "old.pfx",
                "-passout", "file:password", cwd=self.tmp)
        info = subprocess.run(["openssl", "pkcs12", "-legacy", "-info", "-noout", "-in", self.path("old.pfx"),
                               "-passin", "file:" + self.path("password")], capture_output=True, text=True)
        self.assertIn("40BitRC2", info.stderr + info.stdout)
        with open(self.path("old.pfx"), "rb") as f:
            secret = base64.b64encode(f.read()).decode()

        run = self.step("signing-files", SIGNING_PKCS12_BASE64=secret, SIGNING_PASSWORD="wrong")
        self.assertEqual(run.returncode, 0, run.stderr)
        run = self.step("sign", BUILT=built, GITHUB_RUN_ATTEMPT="2")
        self.assertEqual(run.returncode, 1)
        self.assertIn("wrong password", run.stderr)
        self.assertNotIn("legacy", run.stderr)

        run = self.step("signing-files", SIGNING_PKCS12_BASE64=secret, SIGNING_PASSWORD=PASSWORD)
        # Where OpenSSL has no legacy provider: said what it is, and how to
        # convert it; never a wrong password.
        run = self.step("sign", BUILT=built, OPENSSL_MODULES=self.path("no-providers"))
        self.assertEqual(run.returncode, 1)
        self.assertIn("the PKCS#12 file is in the legacy format (RC2-40, from OpenSSL 1.x or an older "
                      "Windows export)", run.stderr)
        self.assertIn("openssl pkcs12 -legacy -in old.pfx -nodes -out old.pem && "
                      "openssl pkcs12 -export -in old.pem -out new.pfx", run.stderr)
        self.assertNotIn("wrong password", run.stderr)

        run = self.step("sign", BUILT=built, GITHUB_RUN_ATTEMPT="2")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertNotIn(PASSWORD, run.stdout + run.stderr)
        self.assertIn("Signed by CN=BrambleHolt Legacy.", self.read("summary"))
        out = os.path.join(self.runner_temp, "zelkora-release")
        self.assertEqual(self.outputs(), {"artifact": "release-2", "folder": out})
        with open(os.path.join(out, "release", "ZELKORA-Setup.unsigned.exe"), "rb") as f:
            self.assertEqual(f.read(), self.exe)
        verify = subprocess.run(["osslsigncode", "verify", "-CAfile", self.path("cert.pem"), "-in",
                                 os.path.join(out, "release", "ZELKORA-Setup.exe")], capture_output=True, text=True)
        self.assertEqual(verify.returncode, 0, verify.stdout + verify.stderr)
        # The page for Pages names the signer, as the release folder's does.
        self.assertEqual(sorted(os.listdir(os.path.join(out, "page"))), ["bramble.png", "index.html"])
        with open(os.path.join(out, "page", "index.html"), encoding="utf-8") as f:
            self.assertIn("BrambleHolt Legacy", f.read())

        # To be signed on the admin's PC, or without secrets: the build as it is.
        for env, line in (({"SIGN_ON_PC": "true"}, "Not signed here: sign on your PC"),
                          ({}, "Not signed (no signing secrets in the release environment).")):
            with self.subTest(line):
                if not env:
                    self.step("cleanup")
                run = self.step("sign", BUILT=built, **env)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn(line, self.read("summary"))
                with open(os.path.join(out, "release", "ZELKORA-Setup.exe"), "rb") as f:
                    self.assertEqual(f.read(), self.exe)

    def test_the_runs_page_says_whether_the_draft_was_made(self):
        github = GitHub(*REPO.split("/"))
        self.addCleanup(github.stop)
        dist = self.path("runner", "zelkora-release", "release")
        os.makedirs(dist)
        for name in ("ZELKORA-Setup.exe", "manifest.json", "index.html"):
            with open(os.path.join(dist, name), "wb") as f:
                f.write(name.encode())
        with open(os.path.join(dist, "BUILDINFO"), "w", encoding="utf-8") as f:
            f.write("Commit: %s\nCommit-State: clean\n" % ("c" * 40))
        subprocess.run("sha256sum -- * >SHA256SUMS", shell=True, cwd=dist, check=True)
        env = {"GITHUB_API_URL": github.base("api"), "GITHUB_TOKEN": github.token, "TAG": "v2026.12.1"}

        github.fail_uploads["manifest.json"] = 99
        run = self.step("draft", **env)
        self.assertEqual(run.returncode, 1)
        summary = self.read("summary")
        self.assertIn("### v2026.12.1: 게시하지 못했습니다", summary)
        self.assertIn("<details><summary>publish-github.sh</summary>", summary)
        self.assertIn("manifest.json", summary.split("<details>")[1])
        self.assertNotIn("v2026.12.1", github.tags)

        # Run again, as "Re-run failed jobs" does: the same draft, finished,
        # and the tag made at the built commit.
        github.fail_uploads.clear()
        open(self.path("summary"), "w").close()
        run = self.step("draft", GITHUB_RUN_ATTEMPT="2", **env)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("### v2026.12.1: 초안 완성", self.read("summary"))
        self.assertEqual([r["draft"] for r in github.releases_of("v2026.12.1")], [True])
        self.assertEqual(github.tags["v2026.12.1"], "c" * 40)

        # To be signed on the admin's PC: a complete draft, and what to do next.
        open(self.path("summary"), "w").close()
        run = self.step("draft", SIGN_ON_PC="true", **dict(env, TAG="v2026.12.2"))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn('"publish signed draft"', self.read("summary"))
        self.assertEqual([r["draft"] for r in github.releases_of("v2026.12.2")], [True])

    def test_a_re_run_without_the_signed_release_says_to_run_all_jobs(self):
        for step, env in (("draft", {"GITHUB_TOKEN": "t", "TAG": "v2026.12.1"}),
                          ("sign", {"BUILT": self.path("runner", "zelkora-built")})):
            with self.subTest(step):
                run = self.step(step, GITHUB_RUN_ATTEMPT="2", **env)
                self.assertEqual(run.returncode, 1)
                self.assertIn('Nothing is public yet: press "Re-run all jobs"', run.stderr)

    def test_the_draft_is_published_only_from_the_release_workflows_build(self):
        github = GitHub(*REPO.split("/"))
        self.addCleanup(github.stop)
        exe = b"MZ the build" + bytes(64)
        commit = "c" * 40
        buildinfo = ("Commit: %s\nExe-SHA256: %s\n" % (commit, hashlib.sha256(exe).hexdigest())).encode()
        github.branches["main"] = "d" * 40
        github.history["main"] = {commit, "d" * 40}
        # gh, as GitHub's runner has it: says how it was called, and answers
        # as the attestations it would find.
        bin_dir = self.path("bin")
        os.makedirs(bin_dir)
        with open(os.path.join(bin_dir, "gh"), "w") as f:
            f.write('#!/bin/sh\necho "$@" >"$GH_LOG"\nsha256sum "$3" | cut -c1-64 >>"$GH_LOG"\n'
                    'exit "${GH_ANSWER:-0}"\n')
        os.chmod(os.path.join(bin_dir, "gh"), 0o755)
        env = {"GITHUB_API_URL": github.base("api"), "GITHUB_TOKEN": github.token, "TAG": "v2026.12.1",
               "PATH": bin_dir + os.pathsep + os.environ["PATH"], "GH_LOG": self.path("gh.log"),
               "DEFAULT_BRANCH": "main"}
        cases = [
            ("attested", exe, {"GH_ANSWER": "0"}, 0, "carries an attestation from .github/workflows/release.yml"),
            ("not attested", exe, {"GH_ANSWER": "1"}, 1, "carries no attestation from .github/workflows/release.yml"),
            # Someone who may edit the draft swapped the exe.
            ("another exe", b"MZ another", {}, 1, "is not the build that its BUILDINFO records"),
            ("private, on the branch", exe, {"PRIVATE_REPOSITORY": "true"}, 0, "is on main"),
            ("private, elsewhere", exe, {"PRIVATE_REPOSITORY": "true", "DEFAULT_BRANCH": "other"}, 1,
             "is not on other"),
        ]
        for name, draft_exe, more, status, message in cases:
            with self.subTest(name):
                github.releases.clear()
                github.add_release("v2026.12.1", commit, [("ZELKORA-Setup.exe", draft_exe), ("BUILDINFO", buildinfo)],
                                   draft=True)
                open(self.path("summary"), "w").close()
                run = self.step("provenance", **dict(env, **more))
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                self.assertIn(message, run.stdout + run.stderr)
                self.assertIn(message, self.read("summary"))
        # What gh was asked: this build, signed by this repository's release workflow.
        called = self.read("gh.log").split("\n")
        self.assertEqual(called[0].split()[:2], ["attestation", "verify"])
        self.assertIn("--repo %s --signer-workflow %s/.github/workflows/release.yml" % (REPO, REPO), called[0])
        self.assertEqual(called[1], hashlib.sha256(exe).hexdigest())

    def test_git_trusts_the_workspace_where_a_release_folder_is_made(self):
        # The container's root does not own the runner's checkout: without
        # this, RELEASE.txt would name no clone address.
        home = self.path("home")
        os.makedirs(home)
        for step in ("fetch", "publish-signed"):
            with self.subTest(step):
                self.step(step, HOME=home, GITHUB_WORKSPACE=self.path("workspace"), GITHUB_TOKEN="t",
                          TAG="v2026.12.1", GITHUB_API_URL="ftp://127.0.0.1")
                trusted = subprocess.run(["git", "config", "--global", "--get-all", "safe.directory"],
                                         capture_output=True, text=True, env=dict(os.environ, HOME=home)).stdout
                self.assertEqual(trusted.split(), [self.path("workspace")])

    def test_a_pre_release_never_makes_the_page(self):
        run = self.step("page", GITHUB_TOKEN="t", TAG="v2026.12.1-rc1", PRERELEASE="true")
        self.assertEqual(run.returncode, 1)
        self.assertIn("is a pre-release: the players' page stays the latest release's", run.stderr)

    def test_a_refused_page_says_which_rule_lets_it_through(self):
        dist = self.path("runner", "zelkora-release", "release")
        os.makedirs(dist)
        with open(os.path.join(dist, "BUILDINFO"), "w", encoding="utf-8") as f:
            f.write("Commit: %s\n" % ("c" * 40))
        # A page job that never ran leaves the page as old as a refused one.
        for result in ("failure", "skipped"):
            with self.subTest(result):
                open(self.path("summary"), "w").close()
                run = self.step("check", DIST=dist, PAGE_RESULT=result, GITHUB_REF_TYPE="tag",
                                GITHUB_REF_NAME="v2026.12.1")
                self.assertEqual(run.returncode, 1)
                summary = self.read("summary")
                self.assertIn("### The download page was not deployed", summary)
                self.assertIn("add a tag rule `v*`", summary)
                self.assertIn("Settings, Environments, github-pages", summary)
                self.assertIn("GitHub Pages is not enabled: Settings, Pages", summary)
                self.assertIn('press "Re-run failed jobs"', summary)
                self.assertIn("add a tag rule `v*`", run.stderr)

    def test_the_check_looks_at_the_page_and_the_provenance(self):
        dist = self.path("runner", "zelkora-release", "release")
        os.makedirs(dist)
        open(os.path.join(dist, "BUILDINFO"), "w").close()
        # A checker that passes and says how it was called.
        tool = self.path("check_live")
        with open(tool, "w") as f:
            f.write('#!/bin/sh\necho "called: $*"\necho "token: ${GITHUB_TOKEN:-none}"\n')
        os.chmod(tool, 0o755)
        # The job's token goes to the run's own API only, not to the host
        # that the release's BUILDINFO names.
        for recorded, token in (("https://api.github.com", "ghs_job"), ("https://api.example.net", "none")):
            with self.subTest(recorded=recorded):
                with open(os.path.join(dist, "BUILDINFO"), "w") as f:
                    f.write("GitHub-API: %s\n" % recorded)
                run = self.step("check", DIST=dist, ZELKORA_CHECK_LIVE=tool, LIVE_CHECK_WAIT="0",
                                GITHUB_TOKEN="ghs_job", GITHUB_API_URL="https://api.github.com")
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertIn("token: " + token, run.stdout)
        for attest, private, status in (("success", "false", 0), ("failure", "false", 1),
                                        ("skipped", "false", 1), ("skipped", "true", 0), ("", "false", 0)):
            with self.subTest(attest=attest, private=private):
                open(self.path("summary"), "w").close()
                run = self.step("check", DIST=dist, ZELKORA_CHECK_LIVE=tool, LIVE_CHECK_WAIT="0",
                                ATTEST_RESULT=attest, PRIVATE_REPOSITORY=private)
                self.assertEqual(run.returncode, status, run.stderr)
                # Without the page job's address, GitHub Pages' default one.
                self.assertIn("--page-url https://zelkora.github.io/community/", run.stdout)
                self.assertEqual("### Provenance: NOT recorded" in self.read("summary"), bool(status))

    def test_a_pre_release_has_no_live_check(self):
        dist = self.path("runner", "zelkora-release", "release")
        os.makedirs(dist)
        open(os.path.join(dist, "BUILDINFO"), "w").close()
        run = self.step("check", DIST=dist, PRERELEASE="true")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("A pre-release: the players' addresses still lead to the latest release",
                      self.read("summary"))


if __name__ == "__main__":
    unittest.main()

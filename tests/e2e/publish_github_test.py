"""scripts/publish-github.sh against a stand-in of GitHub's REST API and
upload host (github_standin.py), which checks every request as GitHub
documents it: players see a release only once all its files are up, a
pre-release is never the latest, a failed upload is retried and, failing for
good, leaves the draft unpublished, and every refusal says why."""
import hashlib
import os
import shutil
import subprocess
import tempfile
import unittest

from github_standin import GitHub

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
PUBLISH = os.path.join(TOP, "scripts", "publish-github.sh")
COMMIT = "c0ffee" + "0" * 34
FILES = {
    "ZELKORA-Setup.exe": b"MZ" + bytes(range(256)) * 64,
    "ZELKORA-Setup.unsigned.exe": b"MZ unsigned" + bytes(200),
    "brambleholt-ui.jar": b"PK\x03\x04 jar",
    "manifest.json": b'{"url": "x", "sha1": "y"}',
    "index.html": "<!doctype html><title>ZELKORA</title>".encode(),
    "bramble.png": b"\x89PNG\r\n\x1a\n",
    "RELEASE.txt": b"notes\n",
    "SHA256SUMS": b"sums\n",
    "config.json": b"{}",
}


class Publish(unittest.TestCase):
    def setUp(self):
        self.github = GitHub()
        self.addCleanup(self.github.stop)
        self.dist = tempfile.mkdtemp(prefix="zelkora-publish-")
        self.addCleanup(shutil.rmtree, self.dist, True)
        for name, data in FILES.items():
            with open(os.path.join(self.dist, name), "wb") as f:
                f.write(data)
        self.write_buildinfo(COMMIT, "clean")
        self.previous = self.github.add_release("v2026.11.3", "a" * 40, [("ZELKORA-Setup.exe", b"MZ old")])

    def write_buildinfo(self, commit, state):
        with open(os.path.join(self.dist, "BUILDINFO"), "w", encoding="utf-8") as f:
            f.write("Format: ZELKORA-Setup buildinfo 1\nVersion: 2026.12.1\nCommit: %s\n"
                    "Commit-State: %s\n" % (commit, state))

    def publish(self, *args, token=None, api=None, repo=None):
        env = dict(os.environ, GITHUB_TOKEN=self.github.token if token is None else token)
        run = subprocess.run(["bash", PUBLISH, self.dist, "--repo", repo or self.github.repo,
                              "--tag", "v2026.12.1",
                              "--api", api or self.github.base("api"), *args],
                             capture_output=True, text=True, env=env, timeout=120)
        self.assertEqual(self.github.violations, [])
        return run

    def assert_not_published(self, run, *messages):
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        for message in messages:
            self.assertIn(message, run.stderr)
        self.assertEqual(self.github.latest, self.previous["id"])
        release = self.github.release_by_tag("v2026.12.1")
        self.assertTrue(release is None or release["draft"])
        self.assertNotIn("PATCH", [m for m, _ in self.github.calls()])

    def test_a_whole_release_is_published_only_when_every_file_is_up(self):
        run = self.publish()
        self.assertEqual(run.returncode, 0, run.stderr)
        release = self.github.release_by_tag("v2026.12.1")
        self.assertFalse(release["draft"])
        self.assertEqual(self.github.latest, release["id"])
        self.assertEqual(self.github.tags["v2026.12.1"], COMMIT)
        uploaded = {a["name"]: a for a in release["assets"]}
        self.assertEqual(sorted(uploaded), sorted(list(FILES) + ["BUILDINFO"]))
        for name, data in FILES.items():
            self.assertEqual(uploaded[name]["data"], data, name)
        self.assertEqual(uploaded["ZELKORA-Setup.exe"]["content_type"],
                         "application/vnd.microsoft.portable-executable")
        self.assertEqual(uploaded["manifest.json"]["content_type"], "application/json")
        # Created as a draft, every file up, and only then published.
        calls = [(h, m) for h, m, _ in self.github.log if m in ("POST", "PATCH")]
        self.assertEqual(calls, [("api", "POST")] + [("uploads", "POST")] * (len(FILES) + 1)
                         + [("api", "PATCH")])
        web = self.github.base("web") + "/" + self.github.repo
        self.assertIn("Release page: %s/releases/tag/v2026.12.1" % web, run.stdout)
        self.assertIn("  %s/releases/latest/download/ZELKORA-Setup.exe" % web, run.stdout)
        self.assertIn("  %s/releases/latest/download/manifest.json" % web, run.stdout)
        self.assertIn("  %s/releases/download/v2026.12.1/brambleholt-ui.jar" % web, run.stdout)
        self.assertNotIn(self.github.token, run.stdout + run.stderr)

    def test_a_pre_release_is_never_the_latest(self):
        run = self.publish("--prerelease")
        self.assertEqual(run.returncode, 0, run.stderr)
        release = self.github.release_by_tag("v2026.12.1")
        self.assertEqual((release["draft"], release["prerelease"]), (False, True))
        self.assertEqual(self.github.latest, self.previous["id"])
        self.assertIn("releases/latest still leads to the previous release", run.stdout)

    def test_an_upload_that_fails_once_is_tried_again(self):
        # The failed try leaves an empty asset of that name, which would
        # refuse the next try unless it is removed.
        self.github.fail_uploads["ZELKORA-Setup.exe"] = 1
        run = self.publish()
        self.assertEqual(run.returncode, 0, run.stderr)
        release = self.github.release_by_tag("v2026.12.1")
        exe = [a for a in release["assets"] if a["name"] == "ZELKORA-Setup.exe"]
        self.assertEqual([(a["state"], a["data"]) for a in exe], [("uploaded", FILES["ZELKORA-Setup.exe"])])
        self.assertIn(("DELETE", "/repos/%s/releases/assets/%d" % (self.github.repo, exe[0]["id"] - 1)),
                      self.github.calls())
        self.assertEqual(self.github.latest, release["id"])

    def test_an_upload_that_always_fails_leaves_the_draft(self):
        self.github.fail_uploads["manifest.json"] = 99
        run = self.publish()
        self.assert_not_published(run, "could not upload manifest.json after 4 tries",
                                  "the release stays an unpublished draft")
        self.assertTrue(self.github.release_by_tag("v2026.12.1")["draft"])

    def test_a_tag_with_a_release_or_another_commit_is_refused(self):
        cases = [
            ("a release", lambda g: g.add_release("v2026.12.1", COMMIT),
             "a release for tag v2026.12.1 exists already"),
            ("another commit", lambda g: g.tags.update({"v2026.12.1": "b" * 40}),
             "tag v2026.12.1 exists and names commit %s, not the built commit" % ("b" * 40)),
            ("an annotated tag of another commit",
             lambda g: (g.tags.update({"v2026.12.1": "d" * 40}), g.annotated.update({"d" * 40: "b" * 40})),
             "names commit %s" % ("b" * 40)),
        ]
        for name, setup, message in cases:
            with self.subTest(name):
                self.setUp()
                setup(self.github)
                run = self.publish()
                self.assertEqual(run.returncode, 1)
                self.assertIn(message, run.stderr)
                self.assertNotIn("POST", [m for m, _ in self.github.calls()])

    def test_a_pushed_tag_of_the_built_commit_is_released(self):
        # The workflow started by pushing the tag: the tag exists, no release yet.
        for tag_object in (COMMIT, "e" * 40):
            with self.subTest(tag_object):
                self.setUp()
                self.github.tags["v2026.12.1"] = tag_object
                if tag_object != COMMIT:
                    self.github.annotated[tag_object] = COMMIT
                run = self.publish()
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertFalse(self.github.release_by_tag("v2026.12.1")["draft"])

    def test_refusals_say_why(self):
        limit = "You have exceeded a secondary rate limit"
        cases = [
            ("bad token", {"token": "ghs_wrong"}, None, "GitHub answered 401: the token was refused"),
            ("no permission", {}, (403, {}, {"message": "Resource not accessible by integration"}),
             "The workflow needs `permissions: contents: write`"),
            ("no repository", {"repo": "zelkora/nothing"}, None, "check --repo OWNER/REPO"),
            ("validation", {}, (422, {}, {"message": "Validation Failed", "errors": [
                {"resource": "Release", "code": "invalid", "field": "target_commitish"}]}),
             "GitHub refused the request: Validation Failed (target_commitish invalid)"),
            ("long rate limit", {}, (403, {"Retry-After": "3600"}, {"message": limit}),
             "rate limit; try again in 3600 seconds"),
            ("a rate limit that does not end", {}, [(429, {"Retry-After": "1"}, {"message": limit})] * 4,
             "GitHub answered 429: rate limit; try again in 1 seconds"),
            ("http elsewhere", {"api": "http://api.example.org"}, None, "--api http://api.example.org: https only"),
        ]
        for name, kwargs, answer, message in cases:
            with self.subTest(name):
                self.setUp()
                if answer:
                    self.github.answer_next.extend(answer if isinstance(answer, list) else [answer])
                run = self.publish(**kwargs)
                self.assert_not_published(run, message)

    def test_a_short_rate_limit_is_waited_out(self):
        self.github.answer_next.append((403, {"Retry-After": "1"}, {"message": "secondary rate limit"}))
        run = self.publish()
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("GitHub asks to wait 1 seconds", run.stderr)

    def test_a_folder_it_cannot_stand_behind_is_refused_before_any_request(self):
        cases = [
            ("no commit", lambda: self.write_buildinfo("unknown", "clean"), "BUILDINFO names no commit"),
            ("a name GitHub would change", lambda: open(os.path.join(self.dist, "mod v2.jar"), "wb").close(),
             "mod v2.jar: GitHub would rename this file"),
        ]
        for name, spoil, message in cases:
            with self.subTest(name):
                self.setUp()
                spoil()
                run = self.publish()
                self.assert_not_published(run, message)
                self.assertEqual(self.github.calls(), [])


if __name__ == "__main__":
    unittest.main()

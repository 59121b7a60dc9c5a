"""release/publish-github.sh against a stand-in of GitHub's REST API and
upload host (github_standin.py), which checks every request as GitHub
documents it and is as strict as GitHub: players see a release only once
all its files are up, a pre-release is never the latest, a failed call is
retried, a draft left by an earlier run is taken over, a run repeated after
publishing finds the release already there, and every refusal says why."""
import hashlib
import os
import shutil
import subprocess
import tempfile
import unittest

from github_standin import GitHub

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
PUBLISH = os.path.join(TOP, "release", "publish-github.sh")
COMMIT = "c0ffee" + "0" * 34
TAG = "v2026.12.1"
JAR_URL = "https://github.com/zelkora/community/releases/download/%s/brambleholt-ui.jar" % TAG
FILES = {
    "ZELKORA-Setup.exe": b"MZ" + bytes(range(256)) * 64,
    "ZELKORA-Setup.unsigned.exe": b"MZ unsigned" + bytes(200),
    "brambleholt-ui.jar": b"PK\x03\x04 jar",
    "manifest.json": ('{"url": "%s", "sha1": "y"}' % JAR_URL).encode(),
    "index.html": "<!doctype html><title>ZELKORA</title>".encode(),
    "bramble.png": b"\x89PNG\r\n\x1a\n",
    "RELEASE.txt": b"notes\nSigned:     no\n",
    "config.json": b"{}",
}
# What the release holds: what players and the program fetch, and what
# verifies them. The page goes to GitHub Pages, the rest stays in the folder.
ASSETS = ["BUILDINFO", "SHA256SUMS", "ZELKORA-Setup.exe", "brambleholt-ui.jar", "manifest.json"]


def write_sums(dist):
    names = sorted(n for n in os.listdir(dist) if n != "SHA256SUMS")
    with open(os.path.join(dist, "SHA256SUMS"), "w") as out:
        for name in names:
            with open(os.path.join(dist, name), "rb") as f:
                out.write("%s  %s\n" % (hashlib.sha256(f.read()).hexdigest(), name))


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
        self.summary = os.path.join(self.dist, "..", os.path.basename(self.dist) + ".summary")
        self.addCleanup(lambda: os.path.exists(self.summary) and os.remove(self.summary))
        self.previous = self.github.add_release("v2026.11.3", "a" * 40, [("ZELKORA-Setup.exe", b"MZ old")])

    def write_buildinfo(self, commit, state):
        with open(os.path.join(self.dist, "BUILDINFO"), "w", encoding="utf-8") as f:
            f.write("Format: ZELKORA-Setup buildinfo 1\nVersion: 2026.12.1\nCommit: %s\n"
                    "Commit-State: %s\n" % (commit, state))
        write_sums(self.dist)

    def publish(self, *args, token=None, api=None, repo=None):
        env = dict(os.environ, GITHUB_TOKEN=self.github.token if token is None else token)
        run = subprocess.run(["bash", PUBLISH, self.dist, "--repo", repo or self.github.repo,
                              "--tag", TAG, "--summary", self.summary,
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
        self.assertTrue(release is None or not any(r["draft"] is False for r in self.github.releases_of(TAG)))

    def assert_published_once(self):
        """The tag has exactly one release, published and latest, holding
        exactly the release's files."""
        releases = self.github.releases_of(TAG)
        self.assertEqual([r["draft"] for r in releases], [False])
        release = releases[0]
        self.assertEqual(self.github.latest, release["id"])
        self.assertEqual(self.github.tags[TAG], COMMIT)
        uploaded = {a["name"]: a for a in release["assets"]}
        self.assertEqual(sorted(uploaded), ASSETS)
        for name in ASSETS:
            with open(os.path.join(self.dist, name), "rb") as f:
                data = f.read()
            if name == "SHA256SUMS":
                # Exactly the release's files, with the folder's digests.
                data = b"".join(l for l in data.splitlines(True) if l.split()[1].decode() in ASSETS)
            self.assertEqual(uploaded[name]["data"], data, name)
        return release

    def test_a_whole_release_is_published_only_when_every_file_is_up(self):
        run = self.publish()
        self.assertEqual(run.returncode, 0, run.stderr)
        release = self.assert_published_once()
        uploaded = {a["name"]: a for a in release["assets"]}
        self.assertEqual(uploaded["ZELKORA-Setup.exe"]["content_type"],
                         "application/vnd.microsoft.portable-executable")
        self.assertEqual(uploaded["manifest.json"]["content_type"], "application/json")
        # Created as a draft, every file up, and only then published.
        calls = [(h, m) for h, m, _ in self.github.log if m in ("POST", "PATCH")]
        self.assertEqual(calls, [("api", "POST")] + [("uploads", "POST")] * len(ASSETS)
                         + [("api", "PATCH")])
        web = self.github.base("web") + "/" + self.github.repo
        self.assertIn("Release page: %s/releases/tag/v2026.12.1" % web, run.stdout)
        self.assertIn("  %s/releases/latest/download/ZELKORA-Setup.exe" % web, run.stdout)
        self.assertIn("  %s/releases/latest/download/manifest.json" % web, run.stdout)
        self.assertIn("  %s/releases/download/v2026.12.1/brambleholt-ui.jar" % web, run.stdout)
        self.assertNotIn(self.github.token, run.stdout + run.stderr)
        # The notes tell players, in Korean, which file is theirs and where the page is.
        self.assertIn("플레이어는 **`ZELKORA-Setup.exe`** 를 내려받아 실행하면 됩니다", release["body"])
        self.assertIn("https://zelkora.github.io/community/", release["body"])
        self.assertIn("서명: 없음", release["body"])
        with open(self.summary, encoding="utf-8") as f:
            self.assertIn("### v2026.12.1: 게시했습니다", f.read())

    def test_a_jar_hosted_elsewhere_stays_off_the_release(self):
        with open(os.path.join(self.dist, "manifest.json"), "w") as f:
            f.write('{"url": "https://mods.example.org/brambleholt-ui.jar", "sha1": "y"}')
        write_sums(self.dist)
        run = self.publish("--page-url", "https://zelkora.kr/")
        self.assertEqual(run.returncode, 0, run.stderr)
        release = self.github.release_by_tag(TAG)
        self.assertEqual(sorted(a["name"] for a in release["assets"]),
                         [n for n in ASSETS if not n.endswith(".jar")])
        self.assertIn("https://zelkora.kr/", release["body"])

    def test_a_run_repeated_after_publishing_finds_it_published(self):
        self.assertEqual(self.publish().returncode, 0)
        before = len(self.github.log)
        run = self.publish()
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("Already published", run.stdout)
        self.assertEqual([m for _, m, _ in self.github.log[before:] if m != "GET"], [])
        self.assert_published_once()
        with open(self.summary, encoding="utf-8") as f:
            self.assertIn("이미 게시되어 있습니다", f.read())

        # Another build of the same version is refused, and so is a release
        # that lost a file.
        release = self.github.release_by_tag(TAG)
        cases = [
            ("another exe", lambda: self.rewrite("ZELKORA-Setup.exe", b"MZ other build"),
             "ZELKORA-Setup.exe differs"),
            ("a file removed", lambda: release["assets"].pop(), "is missing"),
        ]
        for name, change, reason in cases:
            with self.subTest(name):
                change()
                run = self.publish()
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertIn("a release for tag v2026.12.1 exists already and is not this build", run.stderr)
                self.assertIn(reason, run.stderr)

    def rewrite(self, name, data):
        with open(os.path.join(self.dist, name), "wb") as f:
            f.write(data)
        write_sums(self.dist)

    def test_a_draft_left_by_an_earlier_run_is_taken_over(self):
        # The earlier run's draft holds a whole BUILDINFO, a cut exe and a
        # stray file, and aims at another commit; more than a page of
        # releases came after it, and a second draft of the tag too.
        with open(os.path.join(self.dist, "BUILDINFO"), "rb") as f:
            buildinfo = f.read()
        draft = self.github.add_release(TAG, "b" * 40, [
            ("BUILDINFO", buildinfo), ("ZELKORA-Setup.exe", FILES["ZELKORA-Setup.exe"][:100]),
            ("index.html", b"page")], draft=True)
        kept = next(a["id"] for a in draft["assets"] if a["name"] == "BUILDINFO")
        for i in range(101):
            self.github.add_release("v2025.1.%d" % i, "a" * 40, latest=False)
        self.github.add_release(TAG, COMMIT, draft=True)
        run = self.publish()
        self.assertEqual(run.returncode, 0, run.stderr)
        release = self.assert_published_once()
        self.assertEqual(release["id"], draft["id"])
        self.assertIn(kept, [a["id"] for a in release["assets"]])
        self.assertNotIn(("POST", "/repos/%s/releases" % self.github.repo), self.github.calls())
        self.assertIn("taking over the draft", run.stderr)

    def test_each_kind_of_call_survives_a_failure(self):
        # A 502, a dropped connection, and a call that went through but
        # whose answer was lost: the run finishes the one release.
        cases = [(kind, mode) for kind in ("list", "tag", "create", "get", "patch")
                 for mode in ("502", "drop", "lost")] + [("upload", "drop"), ("upload", "lost")]
        for kind, mode in cases:
            with self.subTest(kind=kind, mode=mode):
                self.setUp()
                self.github.fail(kind, mode)
                run = self.publish()
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                self.assertEqual(self.github.faults, [])
                self.assert_published_once()

    def test_a_lost_create_is_found_though_the_list_lags(self):
        self.github.fail("create", "lost")
        self.github.lag_creates = True
        run = self.publish()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assert_published_once()

    def test_an_immutable_release_is_never_asked_to_change(self):
        # Another build published under the tag, immutable: refused before
        # any change is asked of GitHub.
        self.github.add_release(TAG, COMMIT, [("ZELKORA-Setup.exe", b"MZ other")], immutable=True)
        run = self.publish()
        self.assertEqual(run.returncode, 1)
        self.assertIn("is published and immutable", run.stderr)
        self.assertIn("publish this build under a new version", run.stderr)
        self.assertEqual([m for m, _ in self.github.calls() if m != "GET"], [])
        # Published immutable while someone pushed the tag elsewhere: the
        # advice is a new version, not deleting what cannot be deleted.
        self.setUp()
        self.github.immutable = True
        self.github.on_publish = lambda release: self.github.tags.update({TAG: "b" * 40})
        run = self.publish()
        self.assertEqual(run.returncode, 1)
        self.assertIn("publish this build under a new version", run.stderr)
        self.assertNotIn("delete the release and the tag", run.stderr)

    def test_a_publication_whose_answers_are_all_lost_is_read_back(self):
        self.github.fail("patch", "lost")
        for _ in range(4):
            self.github.fail("patch", "502")
        run = self.publish()
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("it was published: only the answer was lost", run.stderr)
        self.assert_published_once()
        # And when it truly failed, it says so.
        self.setUp()
        for _ in range(5):
            self.github.fail("patch", "502")
        run = self.publish()
        self.assert_not_published(run, "not published: publishing the release: GitHub answered 502")

    def test_a_tag_pushed_elsewhere_while_publishing_is_reported(self):
        self.github.on_publish = lambda release: self.github.tags.update({TAG: "b" * 40})
        run = self.publish()
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn("published, but tag v2026.12.1 names commit %s, not the built commit %s"
                      % ("b" * 40, COMMIT), run.stderr)

    def test_draft_only_stops_at_a_complete_draft(self):
        for attempt in (1, 2):
            with self.subTest(attempt=attempt):
                run = self.publish("--draft-only")
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                releases = self.github.releases_of(TAG)
                self.assertEqual([r["draft"] for r in releases], [True])
                self.assertEqual(sorted(a["name"] for a in releases[0]["assets"]), ASSETS)
                self.assertEqual(self.github.latest, self.previous["id"])
                # Made now, while the built commit is the branch's tip.
                self.assertEqual(self.github.tags[TAG], COMMIT)
                with open(self.summary, encoding="utf-8") as f:
                    summary = f.read()
                for line in ("서명을 기다리는 초안", "`ZELKORA-Setup.signed.exe`",
                             "signtool sign /fd SHA256 /tr", "publish signed draft"):
                    self.assertIn(line, summary)
        # Once the admin's signed exe is in the draft, only the signed road
        # publishes it; a draft-only run again leaves it there.
        draft = self.github.release_by_tag(TAG)
        with self.github.lock:
            self.github._new_asset(draft, "ZELKORA-Setup.signed.exe", b"MZ signed", "uploaded")
        self.assertEqual(self.publish("--draft-only").returncode, 0)
        self.assertIn("ZELKORA-Setup.signed.exe", [a["name"] for a in draft["assets"]])
        run = self.publish()
        self.assert_not_published(run, "holds ZELKORA-Setup.signed.exe, signed on the admin's PC")

    def test_a_refused_tag_leaves_the_draft_and_says_why(self):
        cases = [
            # The branch moved on (a synced fork) with other workflow files:
            # GitHub wants a right that no workflow's token can have.
            ("workflow files", lambda: self.github.__setattr__("refuse_untipped_tags", True),
             ["asks for the `workflows` right", "(main is at %s now, the build at %s)" % ("d" * 40, COMMIT),
              "do not sync the fork between a draft and its publishing"]),
            ("ruleset", lambda: self.github.tag_rules.append("v"),
             ["Repository rule violations found", "push the tag yourself (git tag v2026.12.1 %s" % COMMIT]),
        ]
        for name, arrange, messages in cases:
            with self.subTest(name):
                self.setUp()
                self.github.branches["main"] = "d" * 40
                arrange()
                run = self.publish("--draft", "--branch", "main")
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                for message in messages:
                    self.assertIn(message, run.stderr)
                self.assertNotIn(TAG, self.github.tags)
                self.assertEqual([r["draft"] for r in self.github.releases_of(TAG)], [True])
        # While the built commit is the tip, the tag is made.
        self.setUp()
        self.github.refuse_untipped_tags = True
        self.github.branches["main"] = COMMIT
        self.assertEqual(self.publish("--draft", "--branch", "main").returncode, 0)
        self.assertEqual(self.github.tags[TAG], COMMIT)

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
        release = self.assert_published_once()
        exe = [a for a in release["assets"] if a["name"] == "ZELKORA-Setup.exe"]
        self.assertIn(("DELETE", "/repos/%s/releases/assets/%d" % (self.github.repo, exe[0]["id"] - 1)),
                      self.github.calls())
        self.assertEqual(self.github.latest, release["id"])

    def test_an_upload_that_always_fails_leaves_the_draft(self):
        self.github.fail_uploads["manifest.json"] = 99
        run = self.publish()
        self.assert_not_published(run, "could not upload manifest.json after 5 tries",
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
            # A token that may only read sees no drafts and may make none.
            ("read rights only", {"token": "ghs_read_only"}, None,
             "creating the draft release: GitHub answered 403: the token may not do this"),
            ("no repository", {"repo": "zelkora/nothing"}, None, "check --repo OWNER/REPO"),
            ("validation", {}, (422, {}, {"message": "Validation Failed", "errors": [
                {"resource": "Release", "code": "invalid", "field": "target_commitish"}]}),
             "GitHub refused the request: Validation Failed (target_commitish invalid)"),
            ("long rate limit", {}, (403, {"Retry-After": "3600"}, {"message": limit}),
             "rate limit; try again in 3600 seconds"),
            ("a rate limit that does not end", {}, [(429, {"Retry-After": "1"}, {"message": limit})] * 6,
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
            ("a file changed after the checksums",
             lambda: open(os.path.join(self.dist, "manifest.json"), "ab").write(b" "),
             "manifest.json does not match the folder's SHA256SUMS"),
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

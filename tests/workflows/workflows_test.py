"""The GitHub workflows (.github/workflows/): valid against the workflow
schema (action-validator, pinned in package-lock.json), and shaped as the
admin's road needs in what the schema cannot say: the triggers, the Debian 12
container, the least permissions, one release at a time, no logic and no
secret in a `run:` line, and the release's steps in an order that never shows
players half a release."""
import json
import os
import re
import shlex
import subprocess
import tempfile
import unittest

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
WORKFLOWS = os.path.join(TOP, ".github", "workflows")
VALIDATOR = os.path.join(HERE, "node_modules", ".bin", "action-validator")


def load(name):
    with open(os.path.join(WORKFLOWS, name), encoding="utf-8") as f:
        doc = yaml.safe_load(f)
    # YAML 1.1 reads the key `on` as true.
    if True in doc:
        doc["on"] = doc.pop(True)
    return doc


def validate(path):
    """The validator's errors, less the one gap of its schema: it predates
    the `attestations` permission, which GitHub documents and the provenance
    action needs."""
    run = subprocess.run([VALIDATOR, path], capture_output=True, text=True, timeout=120)
    if run.returncode == 0:
        return []
    report = json.loads(run.stdout or run.stderr)
    errors = []
    for error in report.get("errors", []):
        states = error.get("states", [])
        known_gap = any([e.get("detail") for e in s.get("errors", [])] ==
                        ["Additional property 'attestations' is not allowed"] for s in states)
        if not (error.get("path", "").endswith("/permissions") and known_gap):
            errors.append(error)
    return errors or ([] if report.get("errors") else [run.stdout + run.stderr])


def steps(doc):
    return [step for job in doc["jobs"].values() for step in job["steps"]]


@unittest.skipUnless(os.path.exists(VALIDATOR), "bash scripts/install-node-deps.sh installs the validator")
class Schema(unittest.TestCase):
    def test_both_workflows_are_valid(self):
        for name in ("release.yml", "test.yml"):
            with self.subTest(name):
                self.assertEqual(validate(os.path.join(WORKFLOWS, name)), [])

    def test_a_broken_workflow_is_caught(self):
        with open(os.path.join(WORKFLOWS, "release.yml"), encoding="utf-8") as f:
            text = f.read()
        for broken in (text.replace("runs-on:", "runs_on:"),
                       text.replace("contents: write", "contents: everything")):
            with tempfile.NamedTemporaryFile("w", suffix=".yml", encoding="utf-8") as f:
                f.write(broken)
                f.flush()
                self.assertNotEqual(validate(f.name), [])


class Structure(unittest.TestCase):
    def setUp(self):
        self.release = load("release.yml")
        self.test = load("test.yml")

    def test_release_triggers(self):
        on = self.release["on"]
        inputs = on["workflow_dispatch"]["inputs"]
        self.assertEqual((inputs["version"]["type"], inputs["version"]["required"]), ("string", True))
        self.assertEqual((inputs["prerelease"]["type"], inputs["prerelease"]["default"]), ("boolean", False))
        self.assertEqual(set(on), {"workflow_dispatch", "push"})
        self.assertEqual(set(on["push"]), {"tags"})
        # GitHub's glob: a tag that is a version starts the release, nothing else does.
        pattern = "^" + re.escape(on["push"]["tags"][0]).replace(r"\[0\-9\]", "[0-9]").replace(r"\*", ".*") + "$"
        for tag, starts in (("v2026.12.1", True), ("v1.0.0-rc1", True), ("latest", False),
                            ("vnext", False), ("2026.12.1", False)):
            self.assertEqual(bool(re.match(pattern, tag)), starts, tag)
        self.assertEqual(set(self.test["on"]), {"push", "pull_request"})

    def test_debian_12_as_root_with_a_time_limit(self):
        for doc in (self.release, self.test):
            for name, job in doc["jobs"].items():
                with self.subTest(name):
                    self.assertIsInstance(job["timeout-minutes"], int)
                    # Every job that runs a script of ours runs it where the
                    # test command and reproduce.sh run.
                    if any("run" in step for step in job["steps"]):
                        self.assertEqual(job["container"]["image"], "debian:12")
                        self.assertIn("--user root", job["container"].get("options", ""))

    def test_least_permissions_and_one_release_at_a_time(self):
        self.assertEqual(self.release["permissions"], {
            "contents": "write", "pages": "write", "id-token": "write", "attestations": "write"})
        self.assertEqual(self.test["permissions"], {"contents": "read"})
        for doc in (self.release, self.test):
            for job in doc["jobs"].values():
                self.assertNotIn("permissions", job)
        self.assertEqual(self.release["concurrency"], {"group": "release", "cancel-in-progress": False})

    def test_every_run_calls_a_script_of_the_repository(self):
        usage = subprocess.run(["bash", os.path.join(TOP, "scripts", "workflow-step.sh")],
                               capture_output=True, text=True).stderr
        known_steps = set(usage.split()[-1].split("|"))
        for job in list(self.release["jobs"].values()) + list(self.test["jobs"].values()):
            checked_out = False
            for step in job["steps"]:
                if step.get("uses", "").startswith("actions/checkout@"):
                    checked_out = True
                if "run" not in step:
                    continue
                with self.subTest(step["name"]):
                    self.assertNotIn("\n", step["run"].strip())
                    if not checked_out:
                        # Before the checkout there is no script: only git and
                        # what the checkout and the cache need.
                        self.assertRegex(step["run"], r"^apt-get update -qq && apt-get install -y -qq "
                                         r"--no-install-recommends [a-z0-9 -]+$")
                        continue
                    args = shlex.split(step["run"])
                    self.assertEqual(args[0], "bash")
                    self.assertTrue(os.path.isfile(os.path.join(TOP, args[1])), args[1])
                    if args[1] == "scripts/workflow-step.sh":
                        self.assertEqual(len(args), 3)
                        self.assertIn(args[2], known_steps)

    def test_no_secret_or_expression_in_a_run_line(self):
        for doc in (self.release, self.test):
            for step in steps(doc):
                if "run" in step:
                    # An expression in a run line is pasted into the script
                    # before it runs: a secret would be in the script's text,
                    # and a typed version could inject commands.
                    self.assertNotIn("${{", step["run"], step["name"])
                    self.assertNotIn("secrets.", step["run"], step["name"])
        holders = [s["name"] for s in steps(self.release) if "secrets." in json.dumps(s)]
        self.assertEqual(holders, ["Write the signing secrets to files", "Publish on GitHub Releases"])

    def test_release_steps_in_order(self):
        jobs = self.release["jobs"]
        names = [s.get("uses", "").split("@")[0] or s["run"].split()[-1] for s in jobs["release"]["steps"]]
        order = ["actions/checkout", "mingw", "signing-files", "build", "cleanup",
                 "actions/attest-build-provenance", "publish", "actions/upload-pages-artifact",
                 "actions/upload-artifact"]
        self.assertEqual([n for n in names if n in order], order)
        cleanup = next(s for s in jobs["release"]["steps"] if s.get("run", "").endswith(" cleanup"))
        self.assertEqual(cleanup["if"], "always()")
        attest = next(s for s in steps(self.release) if "attest-build-provenance" in s.get("uses", ""))
        self.assertEqual(attest["with"]["subject-path"], "${{ steps.build.outputs.exe }}")
        # The page goes up only after the release is published, and the live
        # check follows it; each in a job of its own, so that a re-run of a
        # failed one never publishes again.
        self.assertEqual((jobs["pages"]["needs"], jobs["check"]["needs"]), ("release", "pages"))
        self.assertEqual(jobs["pages"]["environment"]["name"], "github-pages")
        self.assertEqual([s["uses"].split("@")[0] for s in jobs["pages"]["steps"]], ["actions/deploy-pages"])
        self.assertEqual(jobs["check"]["steps"][-1]["run"], "bash scripts/workflow-step.sh check")
        # A pre-release never replaces the players' page.
        self.assertEqual(jobs["pages"]["if"], "needs.release.outputs.prerelease != 'true'")
        upload = next(s for s in steps(self.release) if "upload-pages-artifact" in s.get("uses", ""))
        self.assertEqual(upload["if"], "steps.build.outputs.prerelease != 'true'")

    def test_actions_are_pinned_to_a_release(self):
        for doc in (self.release, self.test):
            for step in steps(doc):
                if "uses" in step:
                    self.assertRegex(step["uses"], r"^actions/[a-z-]+(/[a-z]+)?@v\d+$")

    def test_the_mingw_cache_is_saved_under_the_build_scripts_key(self):
        for doc in (self.release, self.test):
            restore = next(s for s in steps(doc) if s.get("uses", "").startswith("actions/cache/restore@"))
            save = next(s for s in steps(doc) if s.get("uses", "").startswith("actions/cache/save@"))
            # The cache's version is made from the path text: both must be the same.
            self.assertEqual(restore["with"]["path"], save["with"]["path"])
            self.assertEqual(save["with"]["key"], "${{ steps.mingw.outputs.key }}")

"""The GitHub workflows (.github/workflows/): valid against the workflow
schema (action-validator, pinned in package-lock.json), and shaped as the
admin's road needs in what the schema cannot say: the triggers, the Debian 12
container, each job with only the rights it needs and build code only where
none is written, the signing secrets in one job of their own, artifacts that
a re-run never collides with, one release at a time, no logic and no secret
in a `run:` line, and the jobs in an order that never shows players half a
release."""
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
NAMES = ("release.yml", "publish-signed.yml", "page.yml", "test.yml")

# The first majors that run on Node 24 (Node 20 left GitHub's runners).
MAJORS = {"actions/checkout": "v5", "actions/cache/restore": "v5", "actions/cache/save": "v5",
          "actions/upload-artifact": "v6", "actions/download-artifact": "v7",
          "actions/upload-pages-artifact": "v5", "actions/deploy-pages": "v5",
          "actions/attest-build-provenance": "v3"}
READ = {"contents": "read"}
WRITE = {"contents": "write"}
PAGES = {"contents": "read", "pages": "write", "id-token": "write"}
PROVENANCE = {"id-token": "write", "attestations": "write"}
# Drafts are shown only to a token that may write the repository's contents.
RIGHTS = {"build": READ, "sign": dict(READ, actions="read"), "check": READ, "test": READ, "draft": WRITE, "publish": WRITE,
          "page": PAGES, ("release.yml", "attest"): dict(WRITE, **PROVENANCE),
          ("publish-signed.yml", "attest"): dict(READ, **PROVENANCE),
          "provenance": dict(WRITE, attestations="read")}
# Steps that run code of the build: the packages' scripts, the mingw sources,
# cmake (the release, the checkers), npm (the tests).
BUILD_CODE = re.compile(r"workflow-step\.sh (prepare|prepare-release|mingw|build|check)$|"
                        r"(scripts/(test|build-mingw-deps)|release/(release|build-exe))\.sh|npm|cmake")


def load(name):
    with open(os.path.join(WORKFLOWS, name), encoding="utf-8") as f:
        doc = yaml.safe_load(f)
    # YAML 1.1 reads the key `on` as true.
    if True in doc:
        doc["on"] = doc.pop(True)
    return doc


def validate(path):
    """The validator's errors. Its schema (0.6.0, the newest) predates the
    `attestations` permission, which the provenance action needs, and the
    concurrency `queue`, which keeps pending runs from cancelling each
    other; GitHub documents both: the file is checked without those lines
    (their values are held below)."""
    with open(path, encoding="utf-8") as f:
        text = "".join(line for line in f if line.strip() not in ("attestations: write", "attestations: read",
                                                                  "queue: max"))
    with tempfile.NamedTemporaryFile("w", suffix=".yml", encoding="utf-8") as f:
        f.write(text)
        f.flush()
        run = subprocess.run([VALIDATOR, f.name], capture_output=True, text=True, timeout=120)
    if run.returncode == 0:
        return []
    return json.loads(run.stdout or run.stderr).get("errors") or [run.stdout + run.stderr]


def steps(doc):
    return [step for job in doc["jobs"].values() for step in job.get("steps", [])]


def action(step):
    return step.get("uses", "").split("@")[0]


def run_lines(job):
    return [s["run"] for s in job.get("steps", []) if "run" in s]


@unittest.skipUnless(os.path.exists(VALIDATOR), "bash scripts/install-node-deps.sh installs the validator")
class Schema(unittest.TestCase):
    def test_the_workflows_are_valid(self):
        for name in NAMES:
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
        self.docs = {name: load(name) for name in NAMES}
        self.release = self.docs["release.yml"]
        self.signed = self.docs["publish-signed.yml"]
        self.test = self.docs["test.yml"]
        self.page = self.docs["page.yml"]

    def jobs(self):
        """Every job that runs steps (a call of page.yml runs its jobs)."""
        for name, doc in self.docs.items():
            for job_id, job in doc["jobs"].items():
                if "steps" in job:
                    yield name, job_id, job

    def test_release_triggers(self):
        on = self.release["on"]
        inputs = on["workflow_dispatch"]["inputs"]
        self.assertEqual((inputs["version"]["type"], inputs["version"]["required"]), ("string", True))
        self.assertEqual((inputs["prerelease"]["type"], inputs["prerelease"]["default"]), ("boolean", False))
        self.assertEqual((inputs["sign_on_pc"]["description"], inputs["sign_on_pc"]["type"],
                          inputs["sign_on_pc"]["default"]), ("sign on my PC", "boolean", False))
        self.assertEqual(set(on), {"workflow_dispatch", "push"})
        self.assertEqual(set(on["push"]), {"tags"})
        # GitHub's glob: a tag that is a version starts the release, nothing else does.
        pattern = "^" + re.escape(on["push"]["tags"][0]).replace(r"\[0\-9\]", "[0-9]").replace(r"\*", ".*") + "$"
        for tag, starts in (("v2026.12.1", True), ("v1.0.0-rc1", True), ("latest", False),
                            ("vnext", False), ("2026.12.1", False)):
            self.assertEqual(bool(re.match(pattern, tag)), starts, tag)
        self.assertEqual(self.signed["name"], "publish signed draft")
        self.assertEqual(self.signed["on"], {"workflow_dispatch": {"inputs": {"tag": {
            "description": "Tag of the draft, for example v2026.12.1", "required": True, "type": "string"}}}})

    def test_tests_run_on_main_pull_requests_and_by_hand(self):
        on = self.test["on"]
        self.assertEqual(set(on), {"push", "pull_request", "workflow_dispatch"})
        # An admin's edit of the community's files or the guide starts no test.
        self.assertEqual(on["push"], {"branches": ["main"], "paths-ignore": ["community/**", "docs/**"]})
        self.assertIsNone(on["pull_request"])
        self.assertEqual(self.test["concurrency"], {
            "group": "test-${{ github.ref }}", "cancel-in-progress": "${{ github.event_name == 'pull_request' }}"})

    def test_debian_12_as_root_with_a_time_limit(self):
        for name, job_id, job in self.jobs():
            with self.subTest(name + ":" + job_id):
                self.assertIsInstance(job["timeout-minutes"], int)
                # Every job that runs a script of ours runs it where the
                # test command and reproduce.sh run; the provenance check
                # needs the gh that GitHub's runner has.
                if run_lines(job) and job_id != "provenance":
                    self.assertEqual(job["container"]["image"], "debian:12")
                    self.assertIn("--user root", job["container"].get("options", ""))

    def test_each_job_holds_only_the_rights_it_needs(self):
        for name, doc in self.docs.items():
            self.assertEqual(doc["permissions"], {}, name)
        for name, doc in self.docs.items():
            for job_id, job in doc["jobs"].items():
                with self.subTest(name + ":" + job_id):
                    self.assertEqual(job["permissions"], RIGHTS.get((name, job_id), RIGHTS.get(job_id)))
        for name, job_id, job in self.jobs():
            with self.subTest(name + ":" + job_id):
                # No build code where a write right or the OIDC token is.
                if any(BUILD_CODE.search(line) for line in run_lines(job)):
                    self.assertEqual(set(job["permissions"].values()), {"read"})
                    self.assertNotIn("id-token", job["permissions"])
                for step in job["steps"]:
                    if action(step) == "actions/checkout":
                        # Else the token stays in .git/config for every later step.
                        self.assertIs(step["with"]["persist-credentials"], False)
        # One release at a time, and none cancels one waiting: a third press,
        # a tag push or "publish signed draft" waits its turn.
        self.assertEqual(self.release["concurrency"], {"group": "release", "cancel-in-progress": False,
                                                       "queue": "max"})
        self.assertEqual(self.signed["concurrency"], self.release["concurrency"])
        # Called, page.yml is part of the caller's run, which holds the group:
        # the same group would wait for itself for good.
        group = self.page["concurrency"]["group"]
        self.assertIn("github.event_name == 'workflow_dispatch'", group)
        self.assertIn("'release'", group)
        self.assertEqual(dict(self.page["concurrency"], group="release"), self.release["concurrency"])

    def test_the_signing_secrets_reach_the_sign_job_alone(self):
        holders = []
        # Elsewhere, only whether a repository holds them, to refuse that.
        outside = "${{ secrets.SIGNING_PKCS12_BASE64 != '' || secrets.SIGNING_PASSWORD != '' }}"
        for name, job_id, job in self.jobs():
            for step in job["steps"]:
                if step.get("run", "").endswith(" check-document"):
                    self.assertEqual(step["env"].pop("SIGNING_SECRETS_OUTSIDE_ENVIRONMENT"), outside)
            if "SIGNING_" in json.dumps(job):
                holders.append(job_id)
            self.assertEqual(job.get("environment") == "release", (name, job_id) == ("release.yml", "sign"))
        self.assertEqual(holders, ["sign"])
        sign = self.release["jobs"]["sign"]
        # It installs only what signing needs, and runs no build code.
        install = sign["steps"][0]["run"].split("--no-install-recommends ")[1].split()
        self.assertEqual(set(install), {"git", "python3", "openssl", "osslsigncode", "ca-certificates"})
        self.assertEqual([line.split()[-1] for line in run_lines(sign)[1:]], ["signing-files", "sign", "cleanup"])
        cleanup = next(s for s in sign["steps"] if s.get("run", "").endswith(" cleanup"))
        self.assertEqual(cleanup["if"], "always()")

    def test_every_run_calls_a_script_of_the_repository(self):
        usage = subprocess.run(["bash", os.path.join(TOP, "release", "workflow-step.sh")],
                               capture_output=True, text=True).stderr
        known_steps = set(usage.split()[-1].split("|"))
        for name, job_id, job in self.jobs():
            checked_out = False
            for step in job["steps"]:
                if action(step) == "actions/checkout":
                    checked_out = True
                if "run" not in step:
                    continue
                with self.subTest(step["name"]):
                    self.assertNotIn("\n", step["run"].strip())
                    if not checked_out:
                        # Before the checkout there is no script: only git and
                        # what the checkout, the cache and the job's tools need.
                        self.assertRegex(step["run"], r"^apt-get update -qq && apt-get install -y -qq "
                                         r"--no-install-recommends [a-z0-9 -]+$")
                        continue
                    args = shlex.split(step["run"])
                    self.assertEqual(args[0], "bash")
                    self.assertTrue(os.path.isfile(os.path.join(TOP, args[1])), args[1])
                    if args[1] == "release/workflow-step.sh":
                        self.assertEqual(len(args), 3)
                        self.assertIn(args[2], known_steps)

    def test_no_secret_or_expression_in_a_run_line(self):
        holders = []
        for name, job_id, job in self.jobs():
            for step in job["steps"]:
                if "run" in step:
                    # An expression in a run line is pasted into the script
                    # before it runs: a secret would be in the script's text,
                    # and a typed version could inject commands.
                    self.assertNotIn("${{", step["run"], step["name"])
                env = {k: v for k, v in step.get("env", {}).items() if k != "SIGNING_SECRETS_OUTSIDE_ENVIRONMENT"}
                if "secrets." in json.dumps(dict(step, env=env)):
                    holders.append("%s:%s" % (job_id, step["name"]))
        self.assertEqual(holders, [
            "sign:Write the signing secrets to files", "draft:Make the draft and the tag",
            "attest:Fetch the draft", "publish:Publish on GitHub Releases",
            "provenance:Check where the draft's exe was built", "publish:Publish the signed draft", "attest:Fetch the release",
            "page:Make the page from the published release", "check:Check what players will fetch"])

    def test_release_jobs_in_order(self):
        jobs = self.release["jobs"]
        self.assertEqual(list(jobs), ["build", "sign", "draft", "attest", "publish", "page"])
        self.assertEqual({k: j["needs"] for k, j in jobs.items() if "needs" in j}, {
            "sign": "build", "draft": ["build", "sign"], "attest": ["build", "draft"],
            "publish": ["build", "draft", "attest"], "page": ["build", "publish"]})
        names = [action(s) or s["run"].split()[-1] for s in jobs["build"]["steps"]]
        # The document first, within minutes of the button; the packages after.
        self.assertEqual(names[:5], ["ca-certificates", "actions/checkout", "check-document", "prepare-release",
                                     "mingw"])
        self.assertEqual(names[-2:], ["build", "actions/upload-artifact"])
        self.assertEqual(run_lines(jobs["draft"])[1:], ["bash release/workflow-step.sh draft"])
        self.assertEqual(run_lines(jobs["publish"])[1:], ["bash release/workflow-step.sh publish"])
        # A draft to be signed on the admin's PC waits for "publish signed draft".
        self.assertEqual(jobs["publish"]["if"], "inputs.sign_on_pc != true")
        self.assertEqual(list(self.signed["jobs"]), ["provenance", "publish", "attest", "page"])
        # Nothing is published before the build's provenance is checked.
        self.assertEqual(self.signed["jobs"]["publish"]["needs"], "provenance")
        self.assertEqual(run_lines(self.signed["jobs"]["provenance"]), ["bash release/workflow-step.sh provenance"])
        self.assertEqual(run_lines(self.signed["jobs"]["publish"])[1:], [
            "bash release/workflow-step.sh check-document", "bash release/workflow-step.sh publish-signed"])

    def test_the_page_and_its_check_follow_publishing_and_never_a_pre_release(self):
        for doc, tag in ((self.release, "${{ needs.build.outputs.tag }}"), (self.signed, "${{ inputs.tag }}")):
            page = doc["jobs"]["page"]
            self.assertEqual(page["uses"], "./.github/workflows/page.yml")
            self.assertEqual(page["with"]["tag"], tag)
            self.assertIn("publish", page["needs"])
        self.assertIn("needs.build.outputs.prerelease != 'true'", self.release["jobs"]["page"]["if"])
        self.assertIn("inputs.sign_on_pc != true", self.release["jobs"]["page"]["if"])
        # The signed draft's page follows publishing, whatever became of the
        # provenance, whose result the check is given.
        signed_page = self.signed["jobs"]["page"]
        self.assertEqual(signed_page["if"], "!cancelled() && needs.publish.result == 'success' && "
                                            "needs.publish.outputs.prerelease != 'true'")
        self.assertEqual(signed_page["with"]["attest_result"], "${{ needs.attest.result }}")
        self.assertEqual(self.signed["jobs"]["publish"]["outputs"]["prerelease"],
                         "${{ steps.publish.outputs.prerelease }}")
        # By hand, "page and check" for a tag; both jobs from the tag's checkout.
        on = self.page["on"]
        self.assertEqual(set(on), {"workflow_call", "workflow_dispatch"})
        self.assertEqual(on["workflow_dispatch"]["inputs"]["tag"]["required"], True)
        jobs = self.page["jobs"]
        self.assertEqual(list(jobs), ["page", "check"])
        for job in jobs.values():
            checkout = next(s for s in job["steps"] if action(s) == "actions/checkout")
            self.assertEqual(checkout["with"]["ref"], "${{ inputs.tag }}")
        self.assertEqual(jobs["page"]["environment"]["name"], "github-pages")
        self.assertEqual(run_lines(jobs["page"])[1:], ["bash release/workflow-step.sh page"])
        check = jobs["check"]
        # After a refused page too, to say which rule lets it through.
        self.assertEqual((check["needs"], check["if"]), ("page", "!cancelled()"))
        self.assertEqual(run_lines(check)[1:], ["bash release/workflow-step.sh prepare-release",
                                                "bash release/workflow-step.sh check"])
        env = check["steps"][-1]["env"]
        self.assertEqual((env["PAGE_RESULT"], env["PAGE_URL"], env["ATTEST_RESULT"]), (
            "${{ needs.page.result }}", "${{ needs.page.outputs.page_url }}", "${{ inputs.attest_result }}"))

    def test_the_page_contact_and_the_provenance(self):
        for doc in (self.release, self.signed):
            for step in steps(doc):
                if step.get("run", "").split()[-1:] in (["check-document"], ["build"], ["publish-signed"]):
                    self.assertEqual(step["env"]["COMMUNITY_CONTACT"], "${{ vars.COMMUNITY_CONTACT }}")
            # On a private repository GitHub records no provenance (Free,
            # Pro, Team): the job is skipped inside, and the rest goes on.
            for step in doc["jobs"]["attest"]["steps"]:
                self.assertEqual(step["if"], "github.event.repository.private != true")
            attest = doc["jobs"]["attest"]["steps"]
            # The exe that GitHub holds, fetched and checked, is the one attested.
            self.assertIn(attest[-2]["run"].split()[-1], ("fetch", "fetch-draft"))
            self.assertEqual(attest[-1]["with"]["subject-path"],
                             "${{ runner.temp }}/zelkora-release/release/ZELKORA-Setup.exe")
        build = next(s for s in self.release["jobs"]["build"]["steps"] if s.get("id") == "build")
        self.assertEqual(build["env"]["PRIVATE_REPOSITORY"], "${{ github.event.repository.private }}")

    def test_artifacts_serve_one_attempt_and_end_at_the_draft(self):
        downloads = []
        for name, doc in self.docs.items():
            jobs = doc["jobs"]
            for job_id, job in jobs.items():
                for step in job.get("steps", []):
                    if action(step) == "actions/upload-artifact":
                        # Named by the step script, with the run's attempt.
                        producer = re.fullmatch(r"\$\{\{ steps\.(\w+)\.outputs\.artifact \}\}", step["with"]["name"])
                        self.assertIsNotNone(producer, step["with"]["name"])
                        self.assertEqual(job["outputs"]["artifact"], step["with"]["name"])
                    if action(step) == "actions/download-artifact":
                        # From a job this one needs, by that job's output.
                        source = re.fullmatch(r"\$\{\{ needs\.(\w+)\.outputs\.artifact \}\}", step["with"]["name"])
                        self.assertIsNotNone(source, step["with"]["name"])
                        needs = job["needs"] if isinstance(job["needs"], list) else [job["needs"]]
                        self.assertIn(source.group(1), needs)
                        self.assertIn("artifact", jobs[source.group(1)]["outputs"])
                        downloads.append((name, job_id))
                    if action(step) == "actions/upload-pages-artifact":
                        # Never a second `github-pages` in one run.
                        self.assertEqual(step["with"]["name"], "page-${{ github.run_attempt }}")
                        self.assertTrue(step["with"]["path"].endswith("/zelkora-release/page"))
                    if action(step) == "actions/deploy-pages":
                        self.assertEqual(step["with"]["artifact_name"], "page-${{ github.run_attempt }}")
        # From the draft on, GitHub itself hands the release on.
        self.assertEqual(downloads, [("release.yml", "sign"), ("release.yml", "draft")])

    def test_actions_are_on_their_node_24_majors(self):
        used = set()
        for name, doc in self.docs.items():
            for step in steps(doc):
                if "uses" in step:
                    used.add(action(step))
                    self.assertEqual(step["uses"], action(step) + "@" + MAJORS[action(step)])
        self.assertEqual(used, set(MAJORS))

    def test_no_cache_reaches_what_is_released(self):
        # A cache that any workflow of the default branch may have written
        # never reaches the exe that is signed and attested.
        for name in ("release.yml", "publish-signed.yml", "page.yml"):
            self.assertEqual([s["uses"] for s in steps(self.docs[name]) if "cache" in s.get("uses", "")], [], name)

    def test_the_mingw_cache_is_saved_from_branch_runs_under_the_build_scripts_key(self):
        for doc in (self.test,):
            restore = next(s for s in steps(doc) if action(s) == "actions/cache/restore")
            save = next(s for s in steps(doc) if action(s) == "actions/cache/save")
            # The cache's version is made from the path text: both must be the same.
            self.assertEqual(restore["with"]["path"], save["with"]["path"])
            self.assertEqual(save["with"]["key"], "${{ steps.mingw.outputs.key }}")
            # A cache that a tag's run saves serves no other run.
            self.assertTrue(save["if"].startswith("github.ref_type == 'branch' && "))
        self.assertEqual(run_lines(self.test["jobs"]["test"])[1:],
                         ["bash release/workflow-step.sh prepare", "bash release/workflow-step.sh mingw",
                          "bash scripts/test.sh"])


if __name__ == "__main__":
    unittest.main()

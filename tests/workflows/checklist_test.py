"""The admin's checklist (docs/admin-checklist.md) and the road pages of the
Korean guide (docs/ko/github.md, wsl.md, server.md) against the workflows and
scripts they name.

The checklist has one section per road, headed with a link to its page. Each
item is an action and what the admin should see, and every name in
backticks carries its kind before it:

- workflow: a workflow's `name:`
- job, step, input: "workflow: name", a job's or a step's `name:`, or a Run
  workflow form input (its id or description)
- environment, secret, variable: what the workflows read (`environment:`,
  `secrets.NAME`, `vars.NAME`)
- script: a file of the repository
- option: "script: option", an option or command that the script (or its
  .py twin) takes
- file: a file of the repository, or a file name the scripts and workflows use
- text: words the scripts, workflows or host tools print, as they print them
- summary: a heading of a run's summary ("### " and its text)
- ui: a name on GitHub's or Windows' screens (checked in the page only)

Each name must exist as its kind, and stand in the road's page, since a
newcomer on one road reads only that page. Every secret, variable,
environment, form input and job that the workflows an admin presses read is
on the GitHub road's list. Each road page is checked the same way on its
own: every command it shows names a script that exists and options that
script takes; each step says what the admin should see; and the document the
GitHub page shows is community/config.json as it stands. A renamed job,
secret, option or summary line, or a page that drifts from them, fails here."""
import glob
import os
import re
import shlex
import unittest

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
DOCS = os.path.join(TOP, "docs")
CHECKLIST = os.path.join(DOCS, "admin-checklist.md")
WORKFLOWS = os.path.join(TOP, ".github", "workflows")
ROADS = ("ko/github.md", "ko/wsl.md", "ko/server.md")
# The developer's workflow, which no admin presses.
NOT_PRESSED = ("test.yml",)
KINDS = ("workflow", "job", "step", "input", "environment", "secret", "variable", "script",
         "option", "file", "text", "summary", "ui")
ITEM = re.compile(r"^- \[ \] ")
NAMED = re.compile(r"(?:(%s) )?`([^`]+)`" % "|".join(KINDS))
SECTION = re.compile(r"^## .*\]\((ko/[\w-]+\.md)\)\)?\s*$", re.M)
# A road page's steps: "## 1. ..." up to the next heading of that level.
STEP = re.compile(r"^## (\d+)\. (.*)$", re.M)
# A command of the repository's own, as a page shows it.
COMMAND = re.compile(r"bash ((?:release|scripts)/[\w.-]+)((?: [^`\n|]*)?)")
MOST_LINES = 260


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def workflows():
    """Each workflow file's text and document, by file name."""
    found = {}
    for path in sorted(glob.glob(os.path.join(WORKFLOWS, "*.yml"))):
        text = read(path)
        doc = yaml.safe_load(text)
        if True in doc:  # YAML 1.1 reads the key `on` as true.
            doc["on"] = doc.pop(True)
        found[os.path.basename(path)] = (text, doc)
    return found


def checklist():
    """(page, kind, name, line) for every name on the checklist's lines."""
    parts = SECTION.split(read(CHECKLIST))
    items = []
    for i in range(1, len(parts) - 1, 2):
        page, body = parts[i], parts[i + 1]
        for line in body.splitlines():
            if ITEM.match(line):
                items.extend((page, kind, name, line) for kind, name in NAMED.findall(line))
    return items


def own(script):
    """The text of a script and of its .py twin, which take its options."""
    stem = os.path.splitext(os.path.join(TOP, script))[0]
    return "".join(read(p) for p in (stem + ".sh", stem + ".py") if os.path.isfile(p))


def takes(script, option):
    return re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(option), own(script)) is not None


class Checklist(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.flows = workflows()
        cls.by_name = {doc.get("name"): doc for _, doc in cls.flows.values()}
        cls.items = checklist()
        cls.pages = {road: read(os.path.join(DOCS, road)) for road in ROADS}
        sources = [p for folder in ("release", "scripts")
                   for p in glob.glob(os.path.join(TOP, folder, "*"))
                   if p.endswith((".sh", ".py", ".html"))]
        sources += glob.glob(os.path.join(TOP, "community", "*"))
        sources += glob.glob(os.path.join(TOP, "tools", "*.cpp"))
        cls.texts = "\n".join(read(p) for p in sources) + "\n".join(t for t, _ in cls.flows.values())

    def scoped(self, name):
        """The workflow document and the rest of a "workflow: name" entry."""
        flow, sep, rest = name.partition(": ")
        self.assertTrue(sep, "%r names no workflow (\"workflow: name\")" % name)
        self.assertTrue(flow in self.by_name, "no workflow named %r" % flow)
        return self.by_name[flow], rest

    def exists(self, kind, name):
        """Whether NAME is in the workflows and scripts as a KIND."""
        if kind == "workflow":
            return name in self.by_name
        if kind in ("job", "step", "input"):
            doc, rest = self.scoped(name)
            jobs = self.jobs(doc)
            if kind == "job":
                return rest in [j.get("name", key) for key, j in jobs.items()]
            if kind == "step":
                return rest in [s.get("name") for j in jobs.values() for s in j.get("steps", [])]
            inputs = doc["on"]["workflow_dispatch"]["inputs"]
            return rest in list(inputs) + [i.get("description") for i in inputs.values()]
        if kind == "environment":
            return name in self.environments()
        if kind in ("secret", "variable"):
            prefix = "secrets." if kind == "secret" else "vars."
            return any(re.search(re.escape(prefix + name) + r"\b", t) for t, _ in self.flows.values())
        if kind == "script":
            return os.path.isfile(os.path.join(TOP, name))
        if kind == "option":
            script, sep, option = name.partition(": ")
            self.assertTrue(sep, "%r names no script (\"script: option\")" % name)
            return takes(script, option)
        if kind == "file":
            return os.path.exists(os.path.join(TOP, name)) or name in self.texts
        if kind == "text":
            return name in self.texts
        # Summary headings are written as "### " and their text.
        return name.startswith("### ") and name[4:] in self.texts

    def jobs(self, doc):
        """A workflow's jobs, with those of the workflows of the repository
        it calls: the run shows them as its own."""
        jobs = {}
        for key, job in doc["jobs"].items():
            called = job.get("uses", "")
            if called.startswith("./.github/workflows/"):
                jobs.update(self.flows[os.path.basename(called)][1]["jobs"])
            else:
                jobs[key] = job
        return jobs

    def environments(self):
        found = set()
        for _, doc in self.flows.values():
            for job in doc["jobs"].values():
                env = job.get("environment")
                if env:
                    found.add(env["name"] if isinstance(env, dict) else env)
        return found

    def test_every_road_has_its_section(self):
        self.assertEqual(sorted({page for page, _, _, _ in self.items}), sorted(ROADS))

    def test_every_name_has_a_kind(self):
        for page, kind, name, line in self.items:
            with self.subTest(name=name):
                self.assertTrue(kind, "no kind before `%s` in: %s" % (name, line))

    def test_names_exist_in_the_workflows_and_scripts(self):
        for page, kind, name, line in self.items:
            if kind in ("", "ui"):
                continue
            with self.subTest(kind=kind, name=name):
                self.assertTrue(self.exists(kind, name),
                                "no %s %r in the workflows and scripts" % (kind, name))

    def test_names_stand_in_the_road_page(self):
        # A newcomer on one road reads only its page: every name is there.
        for page, kind, name, line in self.items:
            with self.subTest(page=page, name=name):
                shown = name.partition(": ")[2] if kind in ("job", "step", "input", "option") else name
                if kind == "script":
                    shown = os.path.basename(name)
                self.assertTrue(shown in self.pages[page], "%s does not say %r" % (page, shown))

    def test_the_github_road_names_all_that_its_workflows_read(self):
        listed = {(kind, name) for page, kind, name, _ in self.items if page == "ko/github.md"}
        for file, (text, doc) in self.flows.items():
            if file in NOT_PRESSED or "workflow_dispatch" not in doc["on"]:
                continue
            wanted = {("secret", s) for s in re.findall(r"secrets\.(\w+)", text)
                      if s != "GITHUB_TOKEN"}
            wanted |= {("variable", v) for v in re.findall(r"vars\.(\w+)", text)}
            wanted |= {("environment", e) for e in self.environments()}
            for key, field in (doc["on"]["workflow_dispatch"] or {}).get("inputs", {}).items():
                wanted.add(("input", "%s: %s" % (doc["name"], field.get("description", key))))
            for job in self.jobs(doc).values():
                wanted.add(("job", "%s: %s" % (doc["name"], job["name"])))
            for kind, name in sorted(wanted):
                with self.subTest(file=file, kind=kind, name=name):
                    self.assertTrue((kind, name) in listed,
                                    "%s reads %s %r: the checklist's GitHub road does not list it"
                                    % (file, kind, name))

    def test_every_command_a_road_page_shows_runs_as_shown(self):
        # A page read from nothing is pasted as it stands: a script that moved
        # or an option it no longer takes stops the admin with no way on.
        for page, text in self.pages.items():
            for script, rest in COMMAND.findall(text):
                with self.subTest(page=page, command=script + rest):
                    self.assertTrue(os.path.isfile(os.path.join(TOP, script)), "no %s" % script)
                    words = shlex.split(rest.replace("<", "").replace(">", ""), posix=True)
                    for word in words:
                        if word.startswith("--"):
                            self.assertTrue(takes(script, word), "%s takes no %s" % (script, word))
                    if script == "release/workflow-step.sh":
                        self.assertTrue(words and takes(script, words[0]), rest)

    def test_each_step_of_a_road_page_says_what_the_admin_should_see(self):
        for page, text in self.pages.items():
            with self.subTest(page=page):
                self.assertLessEqual(text.count("\n"), MOST_LINES)
            steps = STEP.split(text)
            numbers = steps[1::3]
            self.assertEqual(numbers, [str(n) for n in range(1, len(numbers) + 1)], page)
            for number, title, body in zip(steps[1::3], steps[2::3], steps[3::3]):
                body = body.split("\n## ")[0]
                with self.subTest(page=page, step=number + ". " + title):
                    self.assertTrue("**확인:**" in body or "**막히면**" in body or "```" in body,
                                    "step %s says neither what to see nor what goes wrong" % number)

    def test_each_road_ends_at_a_checked_release_and_the_link_to_post(self):
        for page, text in self.pages.items():
            with self.subTest(page=page):
                self.assertTrue("Live check: passed" in text or "checks, all passed" in text)
                self.assertIn("페이지 주소", text)
                self.assertIn("Sync fork", text)  # and how to take the project's later fixes

    def test_the_github_pages_document_is_the_one_in_the_repository(self):
        # Pasted as the page shows it, the document must be the file the
        # workflow checks: the admin replaces exactly what the file holds.
        shown = re.search(r"```json\n(.*?)```", self.pages["ko/github.md"], re.S).group(1)
        self.assertEqual(shown, read(os.path.join(TOP, "community", "config.json")))


if __name__ == "__main__":
    unittest.main()

"""The admin's checklist (docs/admin-checklist.md) against what it names:
each name exists, as the kind that the checklist gives it, in the workflows
and the scripts, and stands in the guide's chapter of the same number; and
every secret, variable, environment and form input that the release
workflows read is on the GitHub road's list; and the document the guide
shows is community/config.json as it stands. A renamed job, secret, option
or summary line, or a guide that drifts from them, fails here."""
import glob
import os
import re
import unittest

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
CHECKLIST = os.path.join(TOP, "docs", "admin-checklist.md")
GUIDE = os.path.join(TOP, "docs", "admin-guide.ko.md")
WORKFLOWS = os.path.join(TOP, ".github", "workflows")
# The workflows an admin presses; the GitHub road's list must name all they read.
ROAD = ("release.yml", "publish-signed.yml")
KINDS = ("workflow", "job", "step", "input", "environment", "secret", "variable", "script",
         "option", "file", "text", "summary", "ui")
ITEM = re.compile(r"^- \[ \] ")
NAMED = re.compile(r"(?:(%s) )?`([^`]+)`" % "|".join(KINDS))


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


def chapters(text):
    """The guide's or the checklist's "## N." chapters, by number."""
    parts = re.split(r"^## (\d+)\. .*$", text, flags=re.M)
    return {parts[i]: parts[i + 1] for i in range(1, len(parts) - 1, 2)}


def checklist():
    """(chapter, kind, name) for every name on the checklist's lines."""
    items = []
    for chapter, body in chapters(read(CHECKLIST)).items():
        for line in body.splitlines():
            if ITEM.match(line):
                items.extend((chapter, kind, name, line) for kind, name in NAMED.findall(line))
    return items


class Checklist(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.flows = workflows()
        cls.by_name = {doc.get("name"): doc for _, doc in cls.flows.values()}
        cls.items = checklist()
        cls.guide = chapters(read(GUIDE))
        sources = [p for folder in ("release", "scripts")
                   for p in glob.glob(os.path.join(TOP, folder, "*"))
                   if p.endswith((".sh", ".py"))]
        sources += glob.glob(os.path.join(TOP, "community", "*"))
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
            # A job that calls a workflow of the repository runs that one's jobs.
            jobs = dict(doc["jobs"])
            for job in doc["jobs"].values():
                called = job.get("uses", "")
                if called.startswith("./.github/workflows/"):
                    jobs.update(self.flows[os.path.basename(called)][1]["jobs"])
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
            stem = os.path.splitext(os.path.join(TOP, script))[0]
            own = "".join(read(p) for p in (stem + ".sh", stem + ".py") if os.path.isfile(p))
            return re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(option), own) is not None
        if kind == "file":
            return os.path.exists(os.path.join(TOP, name)) or name in self.texts
        if kind == "text":
            return name in self.texts
        # Summary headings are written as "### " and their text.
        return name.startswith("### ") and name[4:] in self.texts

    def environments(self):
        found = set()
        for _, doc in self.flows.values():
            for job in doc["jobs"].values():
                env = job.get("environment")
                if env:
                    found.add(env["name"] if isinstance(env, dict) else env)
        return found

    def test_every_name_has_a_kind(self):
        for chapter, kind, name, line in self.items:
            with self.subTest(name=name):
                self.assertTrue(kind, "no kind before `%s` in: %s" % (name, line))

    def test_names_exist_in_the_workflows_and_scripts(self):
        for chapter, kind, name, line in self.items:
            if kind in ("", "ui"):
                continue
            with self.subTest(kind=kind, name=name):
                self.assertTrue(self.exists(kind, name),
                                "no %s %r in the workflows and scripts" % (kind, name))

    def test_names_stand_in_the_guide_chapter(self):
        # A newcomer on one road reads only its chapter: every name is there.
        for chapter, kind, name, line in self.items:
            with self.subTest(chapter=chapter, name=name):
                self.assertIn(chapter, self.guide)
                shown = name.partition(": ")[2] if kind in ("job", "step", "input", "option") else name
                if kind == "script":
                    shown = os.path.basename(name)
                self.assertTrue(shown in self.guide[chapter],
                                "the guide's chapter %s does not say %r" % (chapter, shown))

    def test_the_guides_document_is_the_one_in_the_repository(self):
        # Pasted as the guide shows it, the document must be the file the
        # workflow checks: the admin replaces exactly what the file holds.
        shown = re.search(r"```json\n(.*?)```", self.guide["2"], re.S).group(1)
        self.assertEqual(shown, read(os.path.join(TOP, "community", "config.json")))

    def test_the_github_road_names_all_that_its_workflows_read(self):
        listed = {(kind, name) for chapter, kind, name, _ in self.items if chapter == "2"}
        for file in ROAD:
            text, doc = self.flows[file]
            wanted = {("secret", s) for s in re.findall(r"secrets\.(\w+)", text)
                      if s != "GITHUB_TOKEN"}
            wanted |= {("variable", v) for v in re.findall(r"vars\.(\w+)", text)}
            wanted |= {("environment", e) for e in self.environments()}
            for key, field in doc["on"].get("workflow_dispatch", {}).get("inputs", {}).items():
                wanted.add(("input", "%s: %s" % (doc["name"], field.get("description", key))))
            for job in doc["jobs"].values():
                wanted.add(("job", "%s: %s" % (doc["name"], job["name"])))
            for kind, name in sorted(wanted):
                with self.subTest(file=file, kind=kind, name=name):
                    self.assertTrue((kind, name) in listed,
                                    "%s reads %s %r: the checklist's GitHub road does not list it"
                                    % (file, kind, name))


if __name__ == "__main__":
    unittest.main()

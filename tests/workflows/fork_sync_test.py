"""A community's fork takes this repository's later commits the way the
guide says ("Sync fork" → "Update branch": a merge of this repository's
branch into the fork's), in real git repositories in a temporary folder.

The admin edits only community/: the document filled in as the GitHub road
page shows, and the mod jar added. Forked at any commit that changed
community/, the fork must merge this repository's current commit without a
conflict, keep the admin's files exactly, and hold this repository's files
everywhere else, so that the release workflow it runs is this commit's; and
its document must still pass the check the release workflow makes first. A
later commit that rewrote community/config.json would break every fork's
next sync: that fails here."""
import os
import shutil
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", ".."))
STEP = os.path.join("release", "workflow-step.sh")
FORK = "zelkora-mc/zelkora-setup"
# The files the guide has an admin edit or add.
ADMINS = ("community/config.json", "community/brambleholt-ui.jar")


def git(cwd, *args, check=True):
    env = dict(os.environ, GIT_AUTHOR_NAME="admin", GIT_AUTHOR_EMAIL="admin@example.org",
               GIT_COMMITTER_NAME="admin", GIT_COMMITTER_EMAIL="admin@example.org",
               GIT_CONFIG_NOSYSTEM="1", HOME=cwd)
    return subprocess.run(["git", "-C", cwd, *args], capture_output=True, text=True, check=check,
                          env=env, stdin=subprocess.DEVNULL)


def in_git():
    return subprocess.run(["git", "-C", TOP, "rev-parse", "HEAD"], capture_output=True).returncode == 0


def public_key_hex(tmp):
    """A P-256 public key as the document takes it: X and Y, 128 hex digits."""
    key = os.path.join(tmp, "key.pem")
    subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key],
                   check=True, capture_output=True)
    der = subprocess.run(["openssl", "ec", "-in", key, "-pubout", "-outform", "DER"],
                         check=True, capture_output=True).stdout
    return der[-64:].hex()


@unittest.skipUnless(in_git(), "needs this repository as a git checkout")
class ForkSync(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="zelkora-fork-")
        cls.upstream = os.path.join(cls.tmp, "upstream")
        git(cls.tmp, "clone", "-q", "--no-checkout", TOP, cls.upstream)
        cls.head = git(TOP, "rev-parse", "HEAD").stdout.strip()
        # Every commit that changed community/ is a point a fork may hold.
        cls.points = git(TOP, "log", "--format=%H", "--", "community").stdout.split()
        cls.key = public_key_hex(cls.tmp)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, True)

    def admin_edits(self, fork):
        """What the GitHub road page has the admin do in community/."""
        path = os.path.join(fork, "community", "config.json")
        with open(path, encoding="utf-8") as f:
            lines = f.read().replace("play.example.org:25565", "mc.zelkora.kr:25565") \
                            .replace("OWNER/REPO", FORK).splitlines()
        # A comma after the last field, the keys on a line of their own.
        last = max(i for i, line in enumerate(lines) if '"launcherUrl"' in line)
        lines[last] += ","
        lines.insert(last + 1, '  "updateKeys": ["%s"]' % self.key)
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        with open(os.path.join(fork, "community", "brambleholt-ui.jar"), "wb") as f:
            f.write(b"PK\x03\x04 the community's mod\n")
        git(fork, "add", "community")
        git(fork, "commit", "-q", "-m", "Our server, our mod")

    def test_a_fork_that_changed_community_syncs_and_releases(self):
        self.assertTrue(self.points)
        for point in self.points:
            with self.subTest(forked_at=point[:12]):
                fork = os.path.join(self.tmp, "fork-" + point[:12])
                git(self.tmp, "clone", "-q", "--no-checkout", self.upstream, fork)
                git(fork, "checkout", "-q", "-B", "main", point)
                self.admin_edits(fork)
                edited = git(fork, "rev-parse", "HEAD").stdout.strip()

                merge = git(fork, "merge", "--no-ff", "--no-edit", self.head, check=False)
                self.assertEqual(merge.returncode, 0, merge.stdout + merge.stderr)
                self.assertEqual(git(fork, "diff", "--name-only", "--diff-filter=U").stdout, "")
                # The admin's files as they were; the rest as this commit has it.
                self.assertEqual(git(fork, "diff", "--stat", edited, "HEAD", "--", *ADMINS).stdout, "")
                others = git(fork, "diff", "--stat", self.head, "HEAD", "--", ".",
                             *[":(exclude)" + p for p in ADMINS])
                self.assertEqual(others.stdout, "")

                env = {k: v for k, v in os.environ.items()
                       if not k.startswith(("GITHUB_", "COMMUNITY_", "RUNNER_"))}
                env.update(GITHUB_REPOSITORY=FORK, GITHUB_SERVER_URL="https://github.com")
                check = subprocess.run(["bash", STEP, "check-document"], cwd=fork, env=env,
                                       capture_output=True, text=True, timeout=120,
                                       stdin=subprocess.DEVNULL)
                self.assertEqual(check.returncode, 0, check.stderr)
                self.assertIn("leads players to this repository (%s)" % FORK, check.stderr)


if __name__ == "__main__":
    unittest.main()

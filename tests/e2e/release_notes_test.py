"""RELEASE.txt (release/release-notes.sh) for each kind of document: what it
says players fetch must be what the program fetches with that document."""
import os
import subprocess
import tempfile
import unittest

TOP = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
EXE = "https://example.org/download/ZELKORA-Setup.exe"
MANIFEST = "https://example.org/download/manifest.json"
MOD = "https://example.org/download/brambleholt-ui.jar"
TAGGED = "https://example.org/v1.3/brambleholt-ui.jar"


def notes(**values):
    env = dict(os.environ, version="1.3.0", commit="c0ffee", dirty="", origin="<repo>",
               github_api="", modrinth_api="", signer="", timestamp_url="", launcher_url="",
               manifest_url="", doc_mod_url="", mod_url="", jar_name="", exe_size="2000000",
               manifest_size="97", jar_size="1234", rebuild="bash release/reproduce.sh ...")
    env.update(values)
    run = subprocess.run(["bash", "-c", 'source release/release-notes.sh && release_notes'],
                         cwd=TOP, env=env, capture_output=True, text=True, check=True)
    return run.stdout


class ReleaseNotes(unittest.TestCase):
    def assertNotesSay(self, values, present, absent):
        """The notes made from VALUES hold every text of PRESENT and none of
        ABSENT; returns them."""
        text = notes(**values)
        for words in present:
            self.assertIn(words, text)
        for words in absent:
            self.assertNotIn(words, text)
        return text

    def test_what_players_fetch_follows_the_document(self):
        with_mod = dict(manifest_url=MANIFEST, doc_mod_url=MOD, mod_url=TAGGED,
                        jar_name="brambleholt-ui.jar")
        cases = [
            ("no launcherUrl", dict(doc_mod_url=MOD),
             ["nothing for the exe: launcherUrl is empty, so there is no update check",
              "ZELKORA-Setup.exe -> wherever players download it (launcherUrl is empty"],
             ["(the update check)"]),
            ("manifest made with --mod", dict(launcher_url=EXE, **with_mod),
             ["ZELKORA-Setup.exe, 2000000 bytes, at every start of the installed copy",
              "manifest.json, 97 bytes, at every start;",
              "brambleholt-ui.jar, 1234 bytes, only when the player's copy differs from it",
              "brambleholt-ui.jar -> " + TAGGED, "manifest.json -> " + MANIFEST,
              "A new address for each new jar"],
             ["whole, at every start"]),
            ("manifest kept from an earlier release",
             dict(launcher_url=EXE, manifest_url=MANIFEST, doc_mod_url=MOD),
             ["the manifest at %s at every start, and the jar it names only" % MANIFEST,
              "no manifest in this release: the one at %s stays" % MANIFEST],
             ["whole, at every start", "manifest.json ->"]),
            ("no manifest", dict(launcher_url=EXE, doc_mod_url=MOD),
             ["the mod jar at %s, whole, at every start" % MOD],
             ["manifest.json", "the manifest at"]),
            ("no mod address", dict(launcher_url=EXE),
             ["no mod: the document names no address"],
             ["manifest.json", "the manifest at", "whole, at every start"]),
        ]
        for name, values, present, absent in cases:
            with self.subTest(name):
                text = self.assertNotesSay(values, present, absent)
                # The exe goes up last, after what it names.
                uploads = [line.split(" -> ")[0].strip() for line in text.splitlines()
                           if " -> " in line]
                self.assertEqual(uploads[-1], "ZELKORA-Setup.exe")

    def test_a_keyed_release_names_its_statement_and_uploads_it_last(self):
        keyed = dict(keyed="1", update_key_id="0123456789abcdef", statement_expires="2027-07-01",
                     statement_size="600", launcher_url=EXE, manifest_url=MANIFEST,
                     doc_mod_url=MOD, mod_url=TAGGED, jar_name="brambleholt-ui.jar")
        text = self.assertNotesSay(
            keyed,
            ["Updates:    signed: ZELKORA-Setup.exe.sig, by update key 0123456789abcdef, "
             "expires 2027-07-01;", "--refresh-statement RELEASE",
             "ZELKORA-Setup.exe.sig -> %s.sig" % EXE,
             "ZELKORA-Setup.exe.sig, 600 bytes, at every start (the update check);",
             "ZELKORA-Setup.exe, 2000000 bytes, only when the statement names another exe",
             "a keyed build never reads the manifest"],
            ["manifest.json, 97 bytes, at every start", "Updates:    not signed"])
        uploads = [line.split(" -> ")[0].strip() for line in text.splitlines() if " -> " in line]
        self.assertEqual(uploads[-2:], ["ZELKORA-Setup.exe", "ZELKORA-Setup.exe.sig"])
        self.assertNotesSay(dict(launcher_url=EXE), [
            "Updates:    not signed: the document names no updateKeys, so installed copies",
            "whoever can replace that file runs code"], ["ZELKORA-Setup.exe.sig"])

    def test_uploads_and_signature_as_the_admin_meets_them(self):
        # GitHub's web page cannot rename an asset: a GitHub release goes up
        # as a draft. And the signer line says what Windows will show.
        gh = "https://github.com/zelkora/site/releases/latest/download/"
        cases = [
            ("GitHub", dict(launcher_url=gh + "ZELKORA-Setup.exe"),
             ["a draft release", "then Publish release"], ["temporary name"]),
            ("own host", dict(launcher_url=EXE), ["under a temporary name, then renamed"],
             ["draft"]),
            ("bought", dict(launcher_url=EXE, signer="CN=Z", signing_case="bought"),
             ["a bought certificate: Windows shows this signer as the publisher"],
             ["self-made"]),
            ("self-made", dict(launcher_url=EXE, signer="CN=Z", signing_case="self-made"),
             ['a self-made certificate: Windows shows "알 수 없는 게시자"'], ["bought"]),
        ]
        for name, values, present, absent in cases:
            with self.subTest(name):
                self.assertNotesSay(values, present, absent)

    def test_upload_list_names_each_file_as_its_address_does(self):
        gh = "https://github.com/zelkora/site/releases/"
        text = notes(launcher_url=gh + "latest/download/ZELKORA-Setup.exe",
                     manifest_url="https://example.org/m/manifest.json?v=2",
                     doc_mod_url=MOD, mod_url=gh + "download/v2026.12.1/bramble.jar",
                     jar_name="brambleholt-ui.jar")
        for line in ("  brambleholt-ui.jar -> " + gh + "download/v2026.12.1/bramble.jar\n"
                     "     GitHub: in zelkora/site, the release tagged v2026.12.1, an asset named "
                     "bramble.jar\n     so upload it under the name bramble.jar, not "
                     "brambleholt-ui.jar\n",
                     "     the file's name there: manifest.json (the address's last part)\n  ",
                     "     GitHub: in zelkora/site, the release marked Latest (this one, once\n"
                     "     published), an asset named ZELKORA-Setup.exe\n"):
            self.assertIn(line, text)
        self.assertEqual(text.count("so upload it under the name"), 1)


class CheckoutState(unittest.TestCase):
    """What BUILDINFO and RELEASE.txt claim about the source."""

    def state(self, folder):
        run = subprocess.run(["bash", "-c", 'source "$1/release/release-notes.sh" && '
                              'checkout_state "$2" && echo "$commit|$commit_state|$dirty"',
                              "-", TOP, folder], capture_output=True, text=True, check=True)
        return run.stdout.strip().split("|")

    def test_table(self):
        with tempfile.TemporaryDirectory() as tmp:
            git = lambda *a: subprocess.run(["git", "-C", tmp, *a], check=True,
                                            capture_output=True)
            zip_copy = os.path.join(tmp, "zelkora")
            os.mkdir(zip_copy)
            # A source without git, even one unpacked inside another repository,
            # names no commit and claims nothing about it.
            self.assertEqual(self.state(zip_copy)[:2], ["unknown", "unknown"])
            git("init", "-q")
            git("-c", "user.name=t", "-c", "user.email=t@example.org", "commit", "-q",
                "--allow-empty", "-m", "x")
            self.assertEqual(self.state(zip_copy)[:2], ["unknown", "unknown"])
            head = subprocess.run(["git", "-C", tmp, "rev-parse", "HEAD"], capture_output=True,
                                  text=True).stdout.strip()
            self.assertEqual(self.state(tmp), [head, "clean", ""])
            with open(os.path.join(tmp, "f"), "w") as f:
                f.write("x")
            git("add", "f")
            self.assertEqual(self.state(tmp)[1], "uncommitted changes")


if __name__ == "__main__":
    unittest.main()

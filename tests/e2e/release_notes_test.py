"""RELEASE.txt (scripts/release-notes.sh) for each kind of document: what it
says players fetch must be what the program fetches with that document."""
import os
import subprocess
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
               manifest_size="97", jar_size="1234", rebuild="bash scripts/reproduce.sh ...")
    env.update(values)
    run = subprocess.run(["bash", "-c", 'source scripts/release-notes.sh && release_notes'],
                         cwd=TOP, env=env, capture_output=True, text=True, check=True)
    return run.stdout


class ReleaseNotes(unittest.TestCase):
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
                text = notes(**values)
                for line in present:
                    self.assertIn(line, text)
                for line in absent:
                    self.assertNotIn(line, text)
                # The exe goes up last, after what it names.
                uploads = [line.split(" -> ")[0].strip() for line in text.splitlines()
                           if " -> " in line]
                self.assertEqual(uploads[-1], "ZELKORA-Setup.exe")


if __name__ == "__main__":
    unittest.main()

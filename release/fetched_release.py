"""A release folder made again from a release on GitHub, so that a job
needs nothing from an earlier job but what GitHub holds: the release's
files, each checked against its SHA256SUMS, the exe against BUILDINFO
(the build itself, or the build signed), and the page, RELEASE.txt and
SHA256SUMS written as release.sh and adopt-signed.sh write them."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import signed_exe
from github_client import Failure, parse, say
from github_release import download_asset, releases_of
from release_files import EXE, SIGNED, get_key, load_build, record_fields, sha256, sums_of

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# What a release holds besides the jar, which goes by its ending.
HELD = (EXE, "BUILDINFO", "SHA256SUMS", "manifest.json")


def run(cmd, what):
    done = subprocess.run(cmd, capture_output=True, text=True)
    if done.returncode != 0:
        raise Failure("%s: %s" % (what, (done.stderr or done.stdout).strip()))
    return done.stdout


def release_folder(work, files, unsigned, config, contact):
    """An unsigned release folder as release.sh lays it out, from the
    draft's files: the exe before signing, its document, the manifest and
    jar, BUILDINFO, the page, RELEASE.txt and SHA256SUMS."""
    record = record_fields(files["BUILDINFO"].decode("utf-8", "replace"))
    with open(config, "rb") as f:
        doc = f.read()
    if sha256(doc) != record.get("Config-SHA256"):
        raise Failure("%s is not the document this draft's exe was built from (BUILDINFO's "
                      "Config-SHA256): run from the tag's commit, or give --config" % config)
    dist = os.path.join(work, "release")
    os.mkdir(dist)
    for name, data in dict(files, **{EXE: unsigned, "config.json": doc}).items():
        if name not in ("SHA256SUMS", SIGNED):
            with open(os.path.join(dist, name), "wb") as f:
                f.write(data)
    fields = json.loads(doc.decode("utf-8"))
    manifest = parse(files.get("manifest.json", b"")) or {}
    jars = [n for n in files if n.endswith(".jar")]
    version = record.get("Version", "")
    launcher = record.get("Launcher-URL") or get_key(fields, "launcherUrl")
    run([sys.executable, os.path.join(TOP, "release", "download-page.py"), "--release", dist,
         "--launcher-url", launcher, "--version", version.replace("0.0.0-dev", ""),
         "--contact", contact], "could not write the download page")
    picture = next((n for n in sorted(os.listdir(dist)) if n.endswith(".png")), "")
    origin = subprocess.run(["git", "-C", TOP, "remote", "get-url", "origin"], capture_output=True,
                            text=True).stdout.strip() or "<the ZELKORA-Setup repository>"
    env = dict(os.environ, version=version, commit=record.get("Commit", "unknown"),
               dirty="" if record.get("Commit-State") == "clean" else
               " with uncommitted changes: others cannot rebuild this exe from the commit alone",
               origin=origin, signer="", timestamp_url="", contact=contact,
               github_api="" if record.get("GitHub-API") == "https://api.github.com" else record.get("GitHub-API", ""),
               modrinth_api="" if record.get("Modrinth-API") == "https://api.modrinth.com" else record.get("Modrinth-API", ""),
               launcher_url=launcher, manifest_url=get_key(fields, "manifestUrl"),
               doc_mod_url=get_key(fields, "modUrl"), mod_url=get_key(manifest, "url"),
               jar_name=jars[0] if jars else "", exe_size=str(len(unsigned)),
               manifest_size=str(len(files.get("manifest.json", b""))),
               jar_size=str(len(files[jars[0]])) if jars else "", picture=picture,
               rebuild="bash release/reproduce.sh --buildinfo RELEASE/BUILDINFO --config "
                       "RELEASE/config.json --against RELEASE/%s" % EXE)
    notes_text = subprocess.run(
        ["bash", "-c", 'source "$1" && release_notes', "-", os.path.join(TOP, "release", "release-notes.sh")],
        env=env, capture_output=True, text=True)
    if notes_text.returncode != 0:
        raise Failure("could not write RELEASE.txt: " + notes_text.stderr.strip())
    with open(os.path.join(dist, "RELEASE.txt"), "w", encoding="utf-8") as f:
        f.write(notes_text.stdout)
    names = sorted(n for n in os.listdir(dist))
    with open(os.path.join(dist, "SHA256SUMS"), "w") as f:
        for name in names:
            with open(os.path.join(dist, name), "rb") as g:
                f.write("%s  %s\n" % (sha256(g.read()), name))
    return dist


def put_in_place(dist, out):
    """DIST becomes OUT; an earlier release folder there is replaced, any
    other existing folder is refused."""
    if os.path.exists(out) and not os.path.isfile(os.path.join(out, "RELEASE.txt")) and os.listdir(out):
        raise Failure("%s exists and is not a release folder: choose another --out" % out)
    parent = os.path.dirname(os.path.abspath(out))
    os.makedirs(parent, exist_ok=True)
    stage = tempfile.mkdtemp(dir=parent, prefix=".signed.")
    shutil.copytree(dist, stage, dirs_exist_ok=True)
    os.chmod(stage, 0o755)
    if os.path.exists(out):
        old = stage + ".old"
        os.rename(out, old)
        os.rename(stage, out)
        shutil.rmtree(old)
    else:
        os.rename(stage, out)


def checked_files(gh, release, what):
    """The release's files, each the one its SHA256SUMS names, and the exe
    as built: (files, unsigned exe, signed exe or None)."""
    assets = {a["name"]: a for a in release.get("assets") or []}
    for name in (EXE, "BUILDINFO", "SHA256SUMS"):
        if name not in assets:
            raise Failure("the %s has no %s: it was not made by publish-github.sh" % (what, name))
    files = {n: download_asset(gh, a, "downloading " + n) for n, a in assets.items()
             if n in HELD or n.endswith(".jar")}
    sums = sums_of(files["SHA256SUMS"].decode("utf-8", "replace"))
    for name, data in files.items():
        if name != "SHA256SUMS" and sums.get(name) != sha256(data):
            raise Failure("%s in the %s does not match its SHA256SUMS: someone changed the "
                          "release's files" % (name, what))
    built = record_fields(files["BUILDINFO"].decode("utf-8", "replace")).get("Exe-SHA256", "")
    exe = files[EXE]
    if sha256(exe) == built:
        return files, exe, None
    unsigned = signed_exe.unsigned(exe, built)
    if unsigned is None:
        raise Failure("the %s's %s is not the build that its BUILDINFO records (Exe-SHA256 %s), "
                      "signed or not" % (what, EXE, built))
    return files, unsigned, exe


def fetch(gh, args):
    """The release folder of TAG's published release (or, with --draft,
    of its complete draft) into --out."""
    releases = releases_of(gh, args.tag)
    published = [r for r in releases if not r.get("draft")]
    drafts = [r for r in releases if r.get("draft")]
    if published:
        source, what = published[0], "release"
    elif args.draft and drafts:
        source, what = drafts[0], "draft"
    else:
        raise Failure("no %s of %s on GitHub: %s" % (
            "draft or release" if args.draft else "published release", args.tag,
            "run the release workflow again from its first job" if args.draft
            else "publish it first (the release workflow)"))
    files, unsigned, signed = checked_files(gh, source, what)
    with tempfile.TemporaryDirectory(prefix="zelkora-fetched-") as work:
        dist = release_folder(work, files, unsigned, args.config, args.contact)
        if signed is not None:
            with open(os.path.join(work, SIGNED), "wb") as f:
                f.write(signed)
            run(["bash", os.path.join(TOP, "release", "adopt-signed.sh"), dist,
                 os.path.join(work, SIGNED)], "the %s's signed exe is refused" % what)
        build = load_build(dist, args.repo, args.tag)
        differ = sorted(set(n for n in set(files) | set(build.files)
                            if files.get(n) != build.files.get(n)))
        if differ:
            raise Failure("the release folder made again from the %s differs in %s"
                          % (what, ", ".join(differ)))
        put_in_place(dist, args.out)
    say("the %s of %s checks out: %s" % (what, args.tag, args.out))
    print("Release folder of %s (%s): %s" % (args.tag, what, args.out))
    # The page job reads this: a pre-release never replaces the players' page.
    print("Pre-release: %s" % ("yes" if source.get("prerelease") else "no"))
    return 0

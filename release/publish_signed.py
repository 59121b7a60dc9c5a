"""Publishing a draft whose exe the admin signed on their PC: the signed
exe checked as adopt-signed.sh checks it, the release folder made again
around it, and only then anything changed on GitHub."""
import os
import tempfile

import signed_exe
from fetched_release import put_in_place, release_folder, run
from github_client import Failure, say
from github_release import (already_published, asset_matches, check_tag, delete_asset,
                            download_asset, publish_draft, releases_of, remove_drafts,
                            take_over)
from release_files import EXE, SIGNED, load_build, record_fields, sha256, sums_of
from release_texts import default_page, notes, players_addresses, summarize, summary_published

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def publish_signed_draft(gh, args):
    """The draft that --draft-only left, with the exe that the admin signed
    uploaded as ZELKORA-Setup.signed.exe: checked as adopt-signed.sh checks
    it, and published. Nothing on GitHub changes before the check passes."""
    tag = args.tag
    releases = releases_of(gh, tag)
    published = [r for r in releases if not r.get("draft")]
    drafts = [r for r in releases if r.get("draft")]
    if published:
        # A run that published and then failed: the same release again.
        source = published[0]
    elif not drafts:
        raise Failure("no draft of %s: run the release workflow with \"sign on my PC\" first" % tag)
    else:
        signed_drafts = [r for r in drafts if any(a["name"] == SIGNED for a in r.get("assets") or [])]
        source = (signed_drafts or drafts)[0]
    assets = {a["name"]: a for a in source.get("assets") or []}
    for name in ("BUILDINFO", EXE if SIGNED not in assets else SIGNED):
        if name not in assets:
            raise Failure("the %s of %s has no %s: %s" % (
                "release" if published else "draft", tag, name,
                "upload the exe you signed into the draft under that name" if name == SIGNED
                else "run the release workflow with \"sign on my PC\" again"))
    files = {n: download_asset(gh, a, "downloading " + n) for n, a in assets.items()
             if n in (EXE, SIGNED, "BUILDINFO", "SHA256SUMS", "manifest.json") or n.endswith(".jar")}
    record = record_fields(files["BUILDINFO"].decode("utf-8", "replace"))
    built = record.get("Exe-SHA256", "")
    commit = record.get("Commit", "")
    sums = sums_of(files.get("SHA256SUMS", b"").decode("utf-8", "replace"))
    for name in files:
        if name not in (EXE, SIGNED, "SHA256SUMS") and sums.get(name) != sha256(files[name]):
            raise Failure("%s in the draft does not match its SHA256SUMS: run the release workflow "
                          "with \"sign on my PC\" again" % name)
    signed = files.pop(SIGNED, None)
    exe = files.get(EXE)
    if exe is not None and sha256(exe) == built:
        unsigned = exe
    else:
        # A run stopped after replacing the exe: the build comes back from
        # the signed one, checked against BUILDINFO.
        signed = signed if signed is not None else exe
        unsigned = signed_exe.unsigned(signed or b"", built)
        if unsigned is None:
            raise Failure("the %s in the draft is not this build (BUILDINFO's Exe-SHA256 %s), signed "
                          "or not: upload the right exe as %s" % (EXE, built, SIGNED))
    if signed is None:
        raise Failure("the draft has no %s: sign %s and upload it into the draft under that name"
                      % (SIGNED, EXE))

    with tempfile.TemporaryDirectory(prefix="zelkora-signed-") as work:
        dist = release_folder(work, files, unsigned, args.config, args.contact)
        with open(os.path.join(work, SIGNED), "wb") as f:
            f.write(signed)
        run(["bash", os.path.join(TOP, "release", "adopt-signed.sh"), dist, os.path.join(work, SIGNED)],
            "the signed exe is refused; the draft stays as it was")
        build = load_build(dist, args.repo, tag)
        if build.commit != commit:
            raise Failure("BUILDINFO changed on the way")
        put_in_place(dist, args.out)
    say("the signature checks out: %s, signed by %s" % (EXE, build.signer))

    page = args.page_url or default_page(args.repo)
    # A pre-release stays one: the draft says which it is.
    prerelease = bool(source.get("prerelease"))
    fields = {"target_commitish": build.commit, "name": tag, "body": notes(build, page),
              "prerelease": prerelease}
    if published:
        already_published(gh, releases, tag, build)
        remove_drafts(gh, releases)
        release = published[0]
        already = True
    else:
        # The signed exe takes the unsigned one's name: renamed in place, not
        # uploaded again.
        if SIGNED in assets and EXE in assets and asset_matches(assets[EXE], build.files[EXE]):
            delete_asset(gh, assets[SIGNED], SIGNED + ", already in place as " + EXE)
        elif SIGNED in assets:
            if EXE in assets:
                delete_asset(gh, assets[EXE], "the unsigned " + EXE)
            gh.request("PATCH", "/releases/assets/%d" % assets[SIGNED]["id"], {"name": EXE},
                       what="renaming %s to %s" % (SIGNED, EXE))
        for extra in drafts:
            if extra is not source:
                gh.request("DELETE", "/releases/%d" % extra["id"], what="removing a second draft")
        release = take_over(gh, tag, fields, build.files)
        release = publish_draft(gh, release, fields, prerelease)
        check_tag(gh, tag, build.commit, release)
        already = False
    lines = players_addresses(release, build.files, prerelease)
    print(("Already published: " if already else "Published, signed by %s: " % build.signer) + tag)
    print("\n".join(lines))
    print("The release folder: " + args.out)
    print("Pre-release: %s" % ("yes" if prerelease else "no"))
    summarize(args.summary, summary_published(tag, lines, already) + [
        "", "서명: %s" % build.signer])
    return 0

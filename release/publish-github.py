#!/usr/bin/env python3
"""Publishes a release folder on GitHub Releases in one step for players
(release/publish-github.sh is the command; see its usage).

The release is made as a draft, every file goes up to it, and only then is
it published: `releases/latest/download/...` never names a release that is
still missing files. A pre-release is never marked latest. Every step is
safe to run again: a draft of the tag left by an earlier run is taken over,
and a release already published from the same files is "already published".
The calls go through github_client.py; the signed-draft road is
publish_signed.py.
"""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from github_client import Failure, GitHub, safe_for_token, say  # noqa: E402
from github_release import (already_published, check_tag, make_tag, publish_draft,  # noqa: E402
                            releases_of, remove_drafts, take_over, tag_commit)
from fetched_release import fetch  # noqa: E402
from publish_signed import TOP, publish_signed_draft  # noqa: E402
from release_files import EXE, SIGNED, load_build  # noqa: E402
from release_texts import (default_page, notes, players_addresses, summarize,  # noqa: E402
                           summary_draft, summary_published)


def publish(gh, args, build):
    tag = args.tag
    releases = releases_of(gh, tag)
    done = already_published(gh, releases, tag, build)
    if done:
        remove_drafts(gh, releases)
        lines = players_addresses(done, build.files, args.prerelease)
        print("Already published: release %s holds exactly these files at commit %s"
              % (tag, build.commit))
        print("\n".join(lines))
        summarize(args.summary, summary_published(tag, lines, True))
        return 0
    existing = tag_commit(gh, tag)
    if existing is not None and existing != build.commit:
        raise Failure("tag %s exists and names commit %s, not the built commit %s; give a new "
                      "version" % (tag, existing, build.commit))
    # The admin's signature waits in the draft: publishing the unsigned exe
    # over it would throw it away.
    if not args.draft_only and any(a.get("name") == SIGNED for r in releases if r.get("draft")
                                   for a in r.get("assets") or []):
        raise Failure("the draft of %s holds %s, signed on the admin's PC: publish it with the "
                      "\"publish signed draft\" workflow (publish-github.sh --publish-signed-draft), "
                      "or delete that file from the draft first" % (tag, SIGNED))
    page = args.page_url or default_page(args.repo)
    fields = {"target_commitish": build.commit, "name": tag, "body": notes(build, page),
              "prerelease": bool(args.prerelease)}
    try:
        release = take_over(gh, tag, fields, build.files, keep=(SIGNED,) if args.draft_only else ())
        if args.draft_only or args.draft:
            _, _, release = gh.request("PATCH", "/releases/%d" % release["id"], fields,
                                       what="writing the draft's notes")
            make_tag(gh, tag, build.commit, args.branch)
            print("Draft ready: %s" % release.get("html_url", ""))
            if args.draft:
                summarize(args.summary, ["", "### %s: 초안 완성 (draft)" % tag, "",
                                         "아직 아무도 받을 수 없습니다. 게시 단계(publish)가 이 초안을 "
                                         "게시합니다.", ""])
                return 0
            print("Next: download %s from the draft, sign it with signtool, upload it into the same "
                  "draft as %s, then run the \"publish signed draft\" workflow." % (EXE, SIGNED))
            summarize(args.summary, summary_draft(tag, release))
            return 0
    except Failure:
        say("the release stays an unpublished draft; players keep the previous release. A new run "
            "takes the draft over")
        raise
    published = publish_draft(gh, release, fields, args.prerelease)
    check_tag(gh, tag, build.commit, published)
    lines = players_addresses(published, build.files, args.prerelease)
    print("\n".join(lines))
    summarize(args.summary, summary_published(tag, lines, False))
    return 0


def main(argv):
    p = argparse.ArgumentParser(prog="publish-github.sh", description=__doc__.split("\n\n")[0])
    p.add_argument("dist", nargs="?")
    p.add_argument("--repo", required=True, help="OWNER/REPO")
    p.add_argument("--tag", required=True)
    p.add_argument("--prerelease", action="store_true")
    p.add_argument("--draft-only", action="store_true")
    p.add_argument("--draft", action="store_true")
    p.add_argument("--publish-signed-draft", action="store_true")
    p.add_argument("--fetch", action="store_true")
    p.add_argument("--branch", default="")
    p.add_argument("--out")
    p.add_argument("--contact", default="")
    p.add_argument("--config", default=os.path.join(TOP, "community", "config.json"))
    p.add_argument("--page-url", default="")
    p.add_argument("--summary", default="")
    p.add_argument("--api", default="https://api.github.com",
                   help="the REST API's address; http:// only for test services on this machine")
    args = p.parse_args(argv)
    if args.publish_signed_draft or args.fetch:
        if args.dist or not args.out or args.prerelease or args.draft_only or \
                args.publish_signed_draft and (args.fetch or args.draft):
            p.error("--publish-signed-draft and --fetch take --out DIR and no release folder")
    elif not args.dist or args.out:
        p.error("give the release folder (and --out only with --publish-signed-draft or --fetch)")
    elif args.draft and args.draft_only:
        p.error("--draft or --draft-only, not both")

    token = os.environ.get("GITHUB_TOKEN", "")
    try:
        if not token:
            raise Failure("GITHUB_TOKEN is empty: give the token in that variable")
        if not re.match(r"^[A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+$", args.repo):
            raise Failure("--repo %s is not OWNER/REPO" % args.repo)
        if not re.match(r"^[0-9A-Za-z][0-9A-Za-z._+-]*$", args.tag):
            raise Failure("--tag %s is not a tag name" % args.tag)
        if not safe_for_token(args.api):
            raise Failure("--api %s: https only (http:// only for test services on this machine)"
                          % args.api)
        gh = GitHub(args.api, token, args.repo)
        if args.publish_signed_draft:
            return publish_signed_draft(gh, args)
        if args.fetch:
            return fetch(gh, args)
        return publish(gh, args, load_build(args.dist, args.repo, args.tag))
    except Failure as e:
        say(str(e))
        summarize(args.summary, ["", "### %s: %s" % (args.tag, "릴리스를 가져오지 못했습니다" if args.fetch
                                                     else "게시하지 못했습니다"), "",
                                 "플레이어는 이전 릴리스를 그대로 받습니다. 이유:" if not args.fetch
                                 else "이유:", "", "    " + str(e)])
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))


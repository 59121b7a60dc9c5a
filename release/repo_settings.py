#!/usr/bin/env python3
"""Checks the repository settings that keep the signing secrets to the
release's own runs, before the sign job writes any of them:

    GITHUB_TOKEN=... python3 release/repo_settings.py environment --repo OWNER/REPO [--api URL] [--name release]

The environment must exist and allow only chosen branches and tags: a job
that names an environment GitHub does not have creates it with no rule, and
an environment without a deployment policy hands its secrets to a run of
any branch that anyone with write access pushes. Exit status 0 when the
settings hold, 1 (with a Korean message naming the setting) when not."""
import argparse
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import github_client  # noqa: E402
from github_client import Failure, GitHub  # noqa: E402

SETTING = ("저장소의 Settings → Environments → %s → Deployment branches and tags에서 "
           "\"Selected branches and tags\"를 고르고, 기본 브랜치(main)와 태그 규칙 v*만 넣으세요")


def check_environment(gh, name):
    try:
        _, _, doc = gh.request("GET", "/environments/%s" % urllib.parse.quote(name, safe=""),
                               what="reading the environment " + name)
    except Failure as e:
        if e.status != 404:
            raise
        raise Failure("환경 %s가 없습니다. 서명 비밀 값은 이 환경에만 두어야 합니다. 저장소의 Settings → "
                      "Environments → New environment에서 이름 %s로 만들고, %s." % (name, name, SETTING % name))
    policy = (doc or {}).get("deployment_branch_policy")
    if not policy:
        raise Failure("환경 %s에 배포 규칙이 없어, 쓰기 권한이 있는 누구나 아무 브랜치에서 서명 비밀 값을 쓰는 "
                      "실행을 할 수 있습니다. %s. 그다음 \"Re-run failed jobs\"를 누르세요." % (name, SETTING % name))
    return policy


def main(argv):
    p = argparse.ArgumentParser(prog="repo_settings.py")
    p.add_argument("what", choices=["environment"])
    p.add_argument("--repo", required=True)
    p.add_argument("--api", default="https://api.github.com")
    p.add_argument("--name", default="release")
    args = p.parse_args(argv)
    github_client.NAME = "workflow-step"
    token = os.environ.get("GITHUB_TOKEN", "")
    try:
        if not token:
            raise Failure("GITHUB_TOKEN is empty: the sign job passes the job's token")
        if not github_client.safe_for_token(args.api):
            raise Failure("--api %s: https only" % args.api)
        check_environment(GitHub(args.api, token, args.repo), args.name)
    except Failure as e:
        github_client.say(str(e))
        return 1
    print("The %s environment allows chosen branches and tags only." % args.name)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

"""What the admin and the players read of a release: its notes on GitHub,
the players' addresses, and the short Korean report on the run's page."""
import re

from release_files import EXE, SIGNED


def default_page(repo):
    owner, name = repo.split("/", 1)
    return "https://%s.github.io/%s/" % (owner.lower(), name)


def notes(build, page):
    """The release's notes on GitHub, for players who land on the page."""
    jars = [n for n in build.files if n.endswith(".jar")]
    rows = ["| `%s` | 설치 프로그램: **플레이어가 내려받아 실행하는 파일은 이것 하나입니다** |" % EXE]
    if "manifest.json" in build.files:
        rows.append("| `manifest.json` | 설치 프로그램이 모드를 확인할 때 스스로 받는 파일 "
                    "(직접 받을 필요가 없습니다) |")
    for jar in jars:
        rows.append("| `%s` | 설치 프로그램이 스스로 받는 커뮤니티 모드 (직접 받을 필요가 없습니다) |" % jar)
    rows.append("| `SHA256SUMS`, `BUILDINFO` | 파일 확인용 체크섬과 빌드 기록 |")
    if not build.signer:
        signed = "서명: 없음 (Windows가 \"알 수 없는 게시자\"로 보여 줍니다)"
    elif build.bought:
        signed = "서명: %s (Windows가 게시자로 이 이름을 보여 줍니다)" % build.signer
    else:
        signed = ("서명: %s (직접 만든 인증서: Windows는 \"알 수 없는 게시자\"로 보여 줍니다)"
                  % build.signer)
    return "\n".join([
        "## ZELKORA-Setup %s" % build.version, "",
        "플레이어는 **`%s`** 를 내려받아 실행하면 됩니다. 받는 방법과 도움말은 내려받기 "
        "페이지에 있습니다: %s" % (EXE, page), "",
        "| 파일 | 무엇인가요 |", "|---|---|", *rows, "", signed, ""])


def players_addresses(published, files, prerelease):
    page = published.get("html_url", "")
    out = ["Release page: " + page]
    if prerelease:
        out += ["A pre-release: releases/latest still leads to the previous release.", "Its files:"]
        out += ["  " + a.get("browser_download_url", a.get("name", ""))
                for a in published.get("assets") or []]
        return out
    latest = re.sub(r"/releases/tag/[^/]+$", "/releases/latest/download/", page)
    out.append("Players' addresses (the latest release):")
    out += ["  " + latest + n for n in (EXE, "manifest.json") if n in files]
    out += ["  " + a.get("browser_download_url", "") for a in published.get("assets") or []
            if a.get("name", "").endswith(".jar")]
    return out


def summarize(path, lines):
    if not path:
        return
    with open(path, "a", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def summary_published(tag, lines, already):
    head = "### %s: %s" % (tag, "이미 게시되어 있습니다 (already published)" if already
                           else "게시했습니다")
    return ["", head, "", "플레이어가 받는 주소:", ""] + ["    " + l for l in lines]


def summary_draft(tag, release):
    return ["", "### %s: 서명을 기다리는 초안 (draft)" % tag, "",
            "아직 아무도 받을 수 없습니다. 다음 순서로 마치세요:", "",
            "1. 초안을 엽니다: %s (Releases 화면의 Draft)" % release.get("html_url", ""),
            "2. `%s` 를 내려받습니다." % EXE,
            "3. 인증서 토큰이 꽂힌 Windows PC에서 서명합니다:",
            "   `signtool sign /fd SHA256 /tr <타임스탬프 주소> /td SHA256 /sha1 <인증서 지문> %s`" % EXE,
            "4. 서명한 파일의 이름을 `%s` 로 바꿔 **같은 초안**에 올립니다 "
            "(초안을 직접 게시하지 마세요)." % SIGNED,
            "5. Actions에서 \"publish signed draft\" 워크플로를 태그 `%s` 로 실행합니다." % tag, ""]

#!/usr/bin/env python3
"""Writes the players' download page into a release folder: index.html and
the launcher's background picture beside it, from the release's own data.

    python3 release/download-page.py --release DIR --launcher-url URL
        [--signer SUBJECT --signing bought|self-made] [--version VERSION]
        [--contact URL] [--mod-url URL] [--updates signed|unsigned] [--catpack DIR]

DIR holds the finished ZELKORA-Setup.exe; its size and SHA-256 go on the
page. URL is the configuration document's launcherUrl as the program reads
it: the download button's address (empty: the exe beside the page).
SUBJECT is the signing certificate's subject as openssl prints it
("CN=...,O=..."); without it the page says the exe is unsigned. --signing
says what Windows will show players for it: "bought" (a code signing
certificate from a CA that Windows trusts: the name shows as the publisher)
or "self-made" (Windows shows "unknown publisher", as for an unsigned exe;
the default, since telling players to expect a name Windows does not show
would be worse). MOD-URL is where the community mod comes from (the
manifest's or the document's address), named in the footer. An empty
VERSION leaves the version off the page. CONTACT is where players reach
the admins (a Discord invite, a cafe); without it the page sends them to
wherever they found the installer. The community's name and picture
come from the catpack that the program puts into the launcher (default: the
one compiled in). --updates says whether the installed program takes only
updates that the admins' update key signed (a document with updateKeys) or
any exe at the update address; left out, the page says nothing of it.

The page is one file of HTML and CSS, without scripts or anything fetched
from elsewhere; every value from the document or the certificate is
HTML-escaped. Files are written whole: a failure leaves no half page."""
import argparse
import hashlib
import html
import json
import os
import re
import struct
import sys
import tempfile
import urllib.parse

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
EXE = "ZELKORA-Setup.exe"
CATPACK = os.path.join(TOP, "launcher", "prism", "catpacks", "brambleholt")
VC_REDIST = "https://aka.ms/vs/17/release/vc_redist.x64.exe"
VC_REDIST_PAGE = "https://learn.microsoft.com/ko-kr/cpp/windows/latest-supported-vc-redist"


SIGNINGS = ("bought", "self-made")


class PageError(Exception):
    pass


def esc(text):
    return html.escape(text, quote=True)


def catpack(folder):
    """The community's name and the picture file, as the launcher reads them
    from catpack.json (its "name" and "default")."""
    path = os.path.join(folder, "catpack.json")
    try:
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
    except (OSError, ValueError) as e:
        raise PageError("cannot read %s: %s" % (path, e)) from e
    name, picture = doc.get("name"), doc.get("default")
    if not isinstance(name, str) or not name.strip():
        raise PageError("%s has no name" % path)
    # The picture is copied beside the page under its own name: a bare file
    # name, never a path out of the catpack.
    if not isinstance(picture, str) or os.path.basename(picture) != picture or picture in ("", ".", ".."):
        raise PageError("%s names no picture file in its folder" % path)
    return name.strip(), os.path.join(folder, picture)


def png_size(data):
    """Width and height of a PNG, or None for another format."""
    if data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR":
        return struct.unpack(">II", data[16:24])
    return None


def display_name(subject):
    """The name that Windows shows for a signer: the certificate's common
    name, else its organisational unit, organisation or e-mail address (the
    order of CertGetNameString's simple display name). SUBJECT is openssl's
    "-nameopt utf8,sep_comma_plus" form, "CN=...,O=...+OU=...", whose values
    are not escaped: a separator is a comma or plus sign before "KEY="."""
    subject = subject.strip()
    if subject.startswith("subject="):
        subject = subject[len("subject="):].strip()
    fields = {}
    for part in re.split(r"[,+](?=[A-Za-z][A-Za-z0-9.-]*=)", subject):
        key, sep, value = part.partition("=")
        if sep and value.strip():
            fields.setdefault(key.strip(), value.strip())
    for key in ("CN", "OU", "O", "emailAddress"):
        if key in fields:
            return fields[key]
    return subject


def download_address(launcher_url):
    """The download button's address: launcherUrl, which every installed copy
    fetches too; without one, the exe published beside the page."""
    if not launcher_url:
        return EXE
    scheme = urllib.parse.urlsplit(launcher_url).scheme.lower()
    if scheme not in ("https", "http"):
        raise PageError("launcherUrl is not a web address: %s" % launcher_url)
    return launcher_url


def contact_address(contact):
    """The admins' address, as a link only when it is a web address."""
    if not contact:
        return ""
    scheme = urllib.parse.urlsplit(contact).scheme.lower()
    if scheme not in ("https", "http"):
        raise PageError("the contact is not a web address: %s" % contact)
    return contact


def tell_admins(contact, verb="알려 주세요"):
    """ "운영진에게 알려 주세요", with the link when there is one; without it the
    page's one contact line says where to ask."""
    if contact:
        return '운영진(<a class="contact" href="%s">%s</a>)에게 %s' % (esc(contact), esc(contact), verb)
    return "운영진에게 %s" % verb


def size_text(n):
    """In the manner of Windows' file properties: "2.00MB (2,101,248 바이트)"."""
    value, unit = float(n), "바이트"
    for next_unit in ("KB", "MB", "GB"):
        if value < 1024:
            break
        value, unit = value / 1024, next_unit
    if unit == "바이트":
        return "%s 바이트" % format(n, ",")
    shown = "%.2f" % value if value < 10 else "%.1f" % value if value < 100 else "%.0f" % value
    return "%s%s (%s 바이트)" % (shown, unit, format(n, ","))


STYLE = """
:root{color-scheme:dark}
*{box-sizing:border-box}
html{-webkit-text-size-adjust:100%}
body{margin:0;background:#2E1F16;color:#F6E7C8;font:16px/1.65 "Malgun Gothic","맑은 고딕","Apple SD Gothic Neo","Noto Sans KR","NanumGothic",sans-serif;word-break:keep-all;overflow-wrap:anywhere}
main{max-width:1160px;margin:0 auto;padding:16px}
a{color:#FFD978}
a:focus-visible,.download:focus-visible{outline:3px solid #FFF4DC;outline-offset:3px}
h1{font-size:1.9rem;line-height:1.3;margin:0 0 .4em;color:#FFF4DC}
h2{font-size:1.2rem;line-height:1.4;margin:0 0 .5em;color:#FFD978}
p,ol,ul{margin:0 0 .7em}
ol,ul{padding-left:1.4em}
li{margin:.2em 0}
code{font-family:Consolas,"D2Coding","DejaVu Sans Mono",monospace;background:#1E140E;color:#FFF4DC;padding:.1em .35em;border-radius:4px;font-size:.92em}
.cmd{display:block;width:max-content;max-width:100%;word-break:normal;overflow-wrap:normal;padding:.4em .6em}
.nowrap{white-space:nowrap}
.hero{display:grid;gap:20px;align-items:start;grid-template-areas:"picture" "card" "steps"}
.picture{grid-area:picture}
.card{grid-area:card}
.picture img{display:block;width:100%;height:auto;border-radius:10px;border:2px solid #6E4A2E}
.card{background:#4A3222;border:2px solid #6E4A2E;border-radius:10px;padding:18px 20px}
.lead{font-size:1.05rem}
.download{display:block;text-align:center;background:#FFD978;color:#2E1F16;font-weight:700;font-size:1.2rem;text-decoration:none;border-radius:8px;padding:.75em 1em;margin:.9em 0 .5em;border-bottom:4px solid #A0702C}
.download:hover{background:#FFE6A3}
.small{font-size:.92rem;color:#F0DDBA}
dl.facts{display:grid;grid-template-columns:max-content 1fr;gap:.3em .9em;margin:1em 0 0;padding:.8em 0 0;border-top:1px solid #6E4A2E}
dl.facts dt{color:#F0DDBA}
dl.facts dd{margin:0;min-width:0}
#exe-sha256{display:block;word-break:break-all;font-size:.85rem;line-height:1.5}
.steps{grid-area:steps}
.steps ol{counter-reset:s;list-style:none;padding:0;margin:0;display:grid;gap:8px}
.steps li{counter-increment:s;background:#3A281C;border-radius:8px;padding:8px 14px 8px 48px;position:relative;margin:0}
.steps li::before{content:counter(s);position:absolute;left:12px;top:9px;width:26px;height:26px;border-radius:50%;background:#FFD978;color:#2E1F16;font-weight:700;text-align:center;line-height:26px;font-size:.9rem}
.help{display:grid;grid-template-columns:minmax(0,1fr);gap:16px;margin:22px 0 0}
.help section{background:#3A281C;border-left:4px solid #A0702C;border-radius:8px;padding:14px 18px}
.help section p:last-child,.help section ul:last-child,.help section ol:last-child{margin-bottom:0}
.warn{color:#FFD978;font-weight:700}
footer{margin:26px 0 8px;font-size:.9rem;color:#F0DDBA;border-top:1px solid #6E4A2E;padding-top:12px}
@media (min-width:900px){
 main{padding:28px 32px}
 .hero{grid-template-columns:minmax(0,1.35fr) minmax(0,1fr);grid-template-areas:"picture card" "steps card"}
 .help{grid-template-columns:repeat(2,minmax(0,1fr))}
 .help section:last-child:nth-child(odd){grid-column:1/-1}
 h1{font-size:2.1rem}
}
"""


def mod_source(mod_url):
    """Where the footer says the community mod comes from, by the host of its
    address; empty when the release names none."""
    if not mod_url:
        return ""
    parts = urllib.parse.urlsplit(mod_url)
    host = (parts.hostname or "").lower()
    if parts.scheme.lower() not in ("https", "http") or not host:
        raise PageError("the mod's address is not a web address: %s" % mod_url)
    if host == "github.com" or host.endswith((".githubusercontent.com", ".github.io")):
        return "GitHub에서"
    return "커뮤니티 서버(%s)에서" % esc(host)


def publisher_text(signer, signing, admins):
    """What Windows shows as the publisher, in each signing case, and how a
    player checks the file instead where the name proves nothing."""
    if signer and signing == "bought":
        return (
            "<p>이 파일에는 <strong>%s</strong>의 디지털 서명이 있어요(운영진이 산 코드 서명 인증서). "
            "&quot;추가 정보&quot;를 누르면 게시자 자리에 이 이름이 나와요. 파일을 마우스 오른쪽 버튼으로 "
            "클릭해 &quot;속성&quot; → &quot;디지털 서명&quot; 탭에서도 볼 수 있어요. 다른 이름이 나오거나 "
            "&quot;알 수 없는 게시자&quot;로 나오면 실행하지 말고 %s.</p>" % (esc(signer), admins))
    if signer:
        return (
            "<p>이 파일에는 운영진이 직접 만든 인증서로 한 디지털 서명(<strong>%s</strong>)이 있어요. "
            "Windows는 이 인증서를 모르기 때문에 게시자가 서명이 없는 파일처럼 "
            "<strong>&quot;알 수 없는 게시자&quot;</strong>로 나와요. 이 파일에서는 그게 정상이에요. "
            "&quot;속성&quot; → &quot;디지털 서명&quot; 탭의 이름은 누구나 자기 인증서에 붙일 수 있으니, "
            "실행하기 전에 위의 SHA-256으로 파일을 확인하세요.</p>" % esc(signer))
    return (
        "<p>이 파일은 디지털 서명이 없어서 게시자가 <strong>&quot;알 수 없는 게시자&quot;</strong>로 "
        "나와요. 실행하기 전에 위의 SHA-256으로 파일을 확인하세요.</p>")


UPDATES = ("signed", "unsigned")


def updates_text(updates, admins):
    """What the installed program does with a new version, in each case."""
    if updates == "signed":
        return ('<section aria-labelledby="updates-title">\n<h2 id="updates-title">자동 업데이트</h2>\n'
                '<p>설치된 프로그램은 실행할 때마다 새 버전을 확인하고, 운영진의 업데이트 키로 서명된 버전만 받아요. '
                '다운로드 주소의 파일이 누군가에게 바뀌어도 그 파일은 받지 않아요. '
                '&quot;업데이트 정보가 … 이후로 갱신되지 않았어요&quot; 같은 경고가 나오면 %s.</p>\n'
                '<p>운영진이 업데이트 키를 모두 잃으면 자동 업데이트가 멈춰요. 그때는 운영진의 안내에 따라 '
                '이 페이지에서 새 설치 프로그램을 한 번 내려받아 실행하면, 설치된 프로그램이 새 것으로 바뀌고 '
                '그다음부터 다시 자동으로 업데이트돼요.</p>\n</section>\n' % admins)
    if updates == "unsigned":
        return ('<section aria-labelledby="updates-title">\n<h2 id="updates-title">자동 업데이트</h2>\n'
                '<p>설치된 프로그램은 실행할 때마다 다운로드 주소의 새 버전을 그대로 받아요. 업데이트에 서명이 없어서, '
                '그 주소의 파일을 바꿀 수 있는 사람은 누구든 플레이어의 PC에서 프로그램을 실행할 수 있어요. '
                '이 설치 프로그램은 운영진이 알려 준 곳에서만 받으세요.</p>\n</section>\n')
    return ""


def render(name, picture, picture_size, exe_size, exe_sha256, url, signer, version, contact="",
           signing="self-made", mod_from="", updates=""):
    n = esc(name)
    dims = ' width="%d" height="%d"' % picture_size if picture_size else ""
    facts = []
    if version:
        facts.append(("버전", '<span id="exe-version">%s</span>' % esc(version)))
    short, _, exact = size_text(exe_size).partition(" (")
    exact = ' <span class="nowrap">(%s</span>' % esc(exact) if exact else ""
    facts.append(("크기", '<span id="exe-size">%s%s</span>' % (esc(short), exact)))
    facts.append(("SHA-256", '<code id="exe-sha256">%s</code>' % exe_sha256))
    if signer:
        kind = "인증 기관에서 발급한 인증서" if signing == "bought" else "직접 만든 인증서"
        facts.append(("디지털 서명", '<span id="exe-signer">%s</span> <span class="small" '
                      'id="exe-signing">(%s)</span>' % (esc(signer), kind)))
    else:
        facts.append(("디지털 서명", '<span id="exe-signer">없음</span>'))
    if updates:
        facts.append(("업데이트", '<span id="exe-updates">%s</span>' % (
            "서명된 업데이트만 받음" if updates == "signed" else "서명 없음")))
    facts_html = "\n".join("<dt>%s</dt><dd>%s</dd>" % f for f in facts)

    admins = tell_admins(contact)
    if contact:
        ask = '<p class="small" id="contact">문의: <a class="contact" href="%s">%s</a></p>' % (
            esc(contact), esc(contact))
    else:
        ask = ('<p class="small" id="contact">문의: 이 설치 프로그램을 받은 곳(디스코드, 카페 등)의 '
               '운영진에게 물어보세요.</p>')

    # Smart App Control lets a program run only when Microsoft knows it or a
    # certificate that Windows trusts signed it: a bought one passes.
    if signer and signing == "bought":
        smart_app = ""
    else:
        smart_app = """
<section aria-labelledby="sac-title">
<h2 id="sac-title">Windows 11의 &quot;스마트 앱 컨트롤&quot;이 막을 때</h2>
<p>스마트 앱 컨트롤이 켜진 Windows 11은 {why} 프로그램을 막고, &quot;실행&quot; 버튼을 보여 주지 않아요.
켜져 있는지는 &quot;Windows 보안&quot; → &quot;앱 및 브라우저 컨트롤&quot; → &quot;스마트 앱 컨트롤 설정&quot;에서 볼 수 있어요.</p>
<ul>
<li>PC 주인이 그 설정에서 스마트 앱 컨트롤을 &quot;끄기&quot;로 바꾸면 실행할 수 있어요. 끄면 다른 모르는 프로그램도
막지 않게 되고, Windows 버전에 따라서는 Windows를 초기화하기 전에는 다시 켤 수 없어요.</li>
<li>끄고 싶지 않으면 그대로 두고 {admins}. 산 코드 서명 인증서로 서명한 파일은 막지 않아요.</li>
</ul>
</section>
""".format(why=("Microsoft가 아직 모르고 디지털 서명도 없는" if not signer else
                "Microsoft가 아직 모르고 Windows가 모르는 인증서로 서명한"),
           admins=admins)

    mod_clause = ", 커뮤니티 모드를 %s" % mod_from if mod_from else ""
    return """<!doctype html>
<html lang="ko">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="referrer" content="no-referrer">
<title>{n} 설치 프로그램 내려받기</title>
<meta name="description" content="{n} 서버용 Minecraft 설치 프로그램 {exe}: 내려받기, 파일 확인, Windows 경고 안내">
<style>{style}</style>
</head>
<body>
<main>
<div class="hero">
<div class="picture"><img src="{pic}"{dims} alt="{n} 런처 배경 그림"></div>
<div class="card">
<h1>{n} 설치 프로그램</h1>
<p class="lead">한 번 실행하면 Prism Launcher와 Minecraft 1.21.11(Fabric), Fabric API와 커뮤니티 모드를
설치하고, 커뮤니티 테마를 입히고, 바탕화면에 바로가기를 만든 뒤 게임을 켜요. 게임이 켜지면 바로
{n} 서버에 들어가요.</p>
<a class="download" id="download" href="{url}">{exe} 내려받기</a>
<p class="small">64비트 Windows 10·11 PC용이에요. 휴대폰에서는 실행되지 않으니 이 페이지를 PC에서 열어
주세요. 설치와 게임에는 관리자 권한이 필요 없어요. 백신이 격리한 파일을 되살리거나 Visual C++ 런타임을 설치할
때만 관리자 권한이 필요해요.</p>
{ask}
<dl class="facts">
{facts}
</dl>
</div>
<section class="steps" aria-labelledby="steps-title">
<h2 id="steps-title">설치 순서</h2>
<ol>
<li>위의 노란 버튼으로 설치 프로그램을 내려받아요.</li>
<li>받은 파일을 더블클릭해요. 브라우저나 Windows가 막으면 아래 안내를 따라 주세요.</li>
<li>검은 창에 <code>[1/4]</code>부터 <code>[4/4]</code>까지 진행 상황이 나와요. 처음에는 몇 분 걸려요.</li>
<li>런처(Prism Launcher)가 뜨면 검은 창은 저절로 닫혀요. 처음에는 Microsoft 계정으로 로그인해요.</li>
<li>다음부터는 바탕화면의 <strong>{n}</strong> 바로가기로 시작하세요. 시작할 때마다 업데이트도 해요.</li>
</ol>
</section>
</div>

<div class="help">
<section aria-labelledby="check-title">
<h2 id="check-title">받은 파일 확인하기</h2>
<p>받은 파일이 있는 폴더(보통 &quot;다운로드&quot;)의 주소 표시줄에 <code>cmd</code>를 입력하고 Enter를
누른 뒤, 열린 창에 다음을 입력해요.</p>
<p><code class="cmd">certutil -hashfile <span class="nowrap">{exe}</span> SHA256</code></p>
<p>같은 이름의 파일이 이미 있으면 브라우저가 <code>ZELKORA-Setup (1).exe</code>처럼 이름을 바꿔 저장해요. 그럴
때는 명령에 그 이름을 큰따옴표로 감싸 넣어요: <code class="cmd">certutil -hashfile <span class="nowrap">&quot;ZELKORA-Setup (1).exe&quot;</span> SHA256</code></p>
<p>나온 64자리 값이 위의 SHA-256과 같으면 커뮤니티가 올린 바로 그 파일이에요(대소문자는 상관없어요).
다르면 실행하지 말고 {admins}. 크기는 파일 &quot;속성&quot;의 바이트 수와 같아야 해요.</p>
</section>

<section aria-labelledby="browser-title">
<h2 id="browser-title">브라우저가 내려받기를 막을 때</h2>
<p>Chrome이나 Edge가 이 파일은 흔히 받는 파일이 아니라며 내려받기를 멈추면, 다운로드 목록에서 파일 옆의
메뉴(⋯)를 열고 <strong>&quot;유지&quot;</strong>를 누르세요. 한 번 더 물으면 계속 진행하는 쪽을 골라요.
새로 나온 exe는 받은 사람이 적어서 이런 경고가 나와요.</p>
</section>

<section aria-labelledby="smartscreen-title">
<h2 id="smartscreen-title">파란 창 &quot;Windows의 PC 보호&quot;</h2>
<p>처음 실행하면 Windows SmartScreen이 &quot;Windows의 PC 보호&quot; 창을 띄울 수 있어요.
<strong>&quot;추가 정보&quot;</strong>를 누르면 아래에 <strong>&quot;실행&quot;</strong> 버튼이 나와요.</p>
{publisher}
</section>
{smart_app}
{updates}<section aria-labelledby="antivirus-title">
<h2 id="antivirus-title">백신이 파일을 지우거나 격리할 때</h2>
<p>이 프로그램은 인터넷에서 런처와 모드를 받아 실행하므로 백신이 악성으로 잘못 진단(오진)할 수 있어요.
내려받은 파일이라면 먼저 위의 SHA-256으로 확인하고, 같을 때만 다음처럼 하세요.</p>
<ol>
<li>파일을 되살려요. <strong>관리자 권한이 필요해요</strong>: 관리자 계정이 아니면 관리자의 암호를 묻고, 모르면 PC
주인에게 부탁해야 해요. Windows 보안은 &quot;바이러스 및 위협 방지&quot; → &quot;보호 기록&quot;에서 그 항목을 열고
&quot;작업&quot; → &quot;복원&quot;, V3나 알약 같은 다른 백신은 그 백신의 검역소(격리함)에서 복원해요.</li>
<li>바탕화면의 <strong>{n}</strong> 바로가기로 다시 시작해요. 처음 설치하던 중이었다면 내려받은 {exe}를 다시 실행해요.</li>
<li>어느 백신이 어떤 파일을 막았는지 {admins}. 운영진이 백신 회사에 오진으로 신고해요.</li>
</ol>
<p>검은 창에 <code>런처 실행 실패:</code>나 <code>설치한 런처 파일이 온전하지 않습니다:</code>가 나오는 것도 백신(또는
스마트 앱 컨트롤)이 런처 파일을 막거나 가져간 때가 많아요. 위와 같이 하세요.</p>
<p>설치 폴더 <code>%LOCALAPPDATA%\\BrambleHolt</code>를 통째로 백신의 예외에 넣지는 마세요. 그 폴더에서 진짜 악성
파일이 생겨도 백신이 보지 못하게 돼요.</p>
</section>

<section aria-labelledby="vc-title">
<h2 id="vc-title">런처가 켜지지 않을 때 (Visual C++ 런타임)</h2>
<p>Prism Launcher의 보통 판은 Microsoft Visual C++ 2015–2022 재배포 가능 패키지(x64)가 있어야 켜져요. 이것이 없는
PC에서는 설치 프로그램이 런타임이 필요 없는 판으로 바꿔 설치하고 검은 창에 <code>이 PC에는 Visual C++ 런타임이 없어,
런타임이 필요 없는 런처로 바꿔 설치했습니다.</code>를 띄워요. 그때는 할 일이 없어요.</p>
<p>그래도 검은 창에 <code>오류: 런처를 시작할 수 없습니다. 필요한 파일이 없습니다:</code>와 <code>MSVCP140.dll</code> 같은
파일 이름, 그리고 &quot;Microsoft Visual C++ 재배포 가능 패키지 (x64)&quot;가 필요하다는 줄이 나오면, 그 줄에 나오는
Microsoft 주소의 <a href="{vc}">vc_redist.x64.exe</a>를 받아 설치한 뒤 바탕화면 바로가기로 다시 시작하세요(<a
href="{vcpage}">Microsoft 안내 페이지</a>). 이 설치에는 <strong>관리자 권한이 필요해요</strong>: 관리자 계정이 아니면 PC
주인에게 부탁하세요.</p>
</section>

<section aria-labelledby="account-title">
<h2 id="account-title">처음 켤 때 Microsoft 계정 로그인</h2>
<p>런처가 처음 뜨면 Microsoft 계정으로 로그인하라고 해요. Minecraft: Java Edition을 산 계정으로 로그인하세요.
로그인은 이 PC의 설치 폴더에 남아서 다음부터는 묻지 않아요.</p>
<p>19세 미만의 자녀 계정(Microsoft 가족)은 부모가 허락하기 전까지 멀티플레이가 꺼져 있어서 서버에 들어갈 수
없어요. 부모가 자기 계정으로 Xbox 웹사이트의 설정(<code>account.xbox.com/settings</code>)이나 Xbox Family Settings
앱에 로그인해, 자녀의 &quot;개인 정보 및 온라인 안전&quot;에서 멀티플레이 게임 참가를 &quot;허용&quot;으로 바꿔야 해요.
바뀐 설정이 적용되기까지 시간이 걸릴 수 있으니, 런처에서 로그아웃했다가 다시 로그인해 보세요.</p>
</section>

<section aria-labelledby="pc-title">
<h2 id="pc-title">PC에 생기는 것과 지우는 법</h2>
<ul>
<li>설치 폴더 <code>%LOCALAPPDATA%\\BrambleHolt</code> 하나에 런처, 게임 설정, 모드, 월드, 로그인이 모두 들어가요.</li>
<li>바탕화면에 <strong>{n}</strong> 바로가기(PowerShell이 막힌 PC에서는 <code>BrambleHolt.bat</code>)가 생겨요.</li>
<li>멀티플레이 서버 목록은 시작할 때마다 {n} 서버 하나로 돌아가요.</li>
</ul>
<p id="two-names">설치 폴더, 그 안의 <code>BrambleHolt.exe</code>(작업 관리자에도 이 이름으로 보여요), <code>BrambleHolt.bat</code>,
런처 속 인스턴스는 모두 <strong>BrambleHolt</strong>라는 이름이에요. 설치 프로그램이 정한 이름이고, 이 페이지의
설치 프로그램이 만든 것이니 다른 프로그램으로 여기지 마세요.</p>
<p>지우려면 런처와 게임을 끄고, Win+R에 <code>%LOCALAPPDATA%\\BrambleHolt</code>를 입력해 연 폴더를 통째로
지운 뒤 바탕화면의 바로가기를 지워요. <span class="warn">싱글플레이 월드와 스크린샷도 이 폴더에 있으니</span>
남기려면 <code>instances\\BrambleHolt\\minecraft\\saves</code>를 먼저 다른 곳에 복사하세요.</p>
</section>

<section aria-labelledby="pcbang-title">
<h2 id="pcbang-title">PC방처럼 재부팅하면 지워지는 PC</h2>
<p>재부팅할 때마다 설치 폴더와 바탕화면이 지워지는 PC에서는 매번 처음 설치가 돼요. {exe}를 다시 받아 실행하고,
Microsoft 계정으로 다시 로그인해야 하며, 런처가 자바와 게임 파일을 다시 받느라 시간이 걸려요. 같은 곳에서 여러
명이 한꺼번에 설치하면 GitHub가 요청을 막아 <code>HTTP 403</code> 또는 <code>HTTP 429</code> 오류가 날 수 있으니, 한 시간쯤 뒤에 다시 하세요.</p>
</section>

<section aria-labelledby="error-title">
<h2 id="error-title">오류가 나면</h2>
<p>검은 창에 <code>오류:</code>로 시작하는 줄과 &quot;엔터를 누르면 닫힙니다.&quot;가 나오면, Enter를 누르기 전에
다음을 {admins_send}. Enter를 누르면 창과 글이 사라져요.</p>
<ul>
<li>창의 글 전체: 캡처(Win+Shift+S)나 사진, 또는 마우스로 끌어 선택해 Ctrl+C로 복사한 글</li>
<li>Windows 버전: Win+R에 <code>winver</code>를 입력하면 나오는 창의 &quot;버전&quot;과 &quot;OS 빌드&quot;</li>
<li>바탕화면 바로가기로 시작했는지, 내려받은 {exe}를 실행했는지</li>
<li>백신이 막았다면 그 백신의 이름</li>
</ul>
<p>검은 창의 &quot;런처 새 버전&quot;은 이 설치 프로그램의 새 버전을 말해요.</p>
</section>
</div>

<footer>
<p>{n} 운영진이 배포하는 페이지예요. 이 프로그램은 Prism Launcher를 GitHub에서, Fabric API를 Modrinth에서{mod}
받아 설치해요.</p>
</footer>
</main>
</body>
</html>
""".format(n=n, exe=EXE, style=STYLE.strip(), pic=esc(urllib.parse.quote(picture)), dims=dims,
           url=esc(url), facts=facts_html, ask=ask, smart_app=smart_app,
           publisher=publisher_text(signer, signing, admins),
           vc=esc(VC_REDIST), vcpage=esc(VC_REDIST_PAGE), admins=admins,
           admins_send=tell_admins(contact, "보내 주세요"), mod=mod_clause,
           updates=updates_text(updates, admins))


def write_whole(path, data):
    """Writes DATA to a temporary file beside PATH that then replaces it."""
    fd, tmp = tempfile.mkstemp(dir=os.path.dirname(path), prefix=".page.")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def make_page(release, launcher_url, signer_subject="", version="", catpack_dir=CATPACK,
              contact="", signing="", mod_url="", updates=""):
    """Writes index.html and the picture into RELEASE; returns their paths."""
    if updates not in ("",) + UPDATES:
        raise PageError("--updates is signed or unsigned, not %s" % updates)
    name, picture_path = catpack(catpack_dir)
    url = download_address(launcher_url)
    contact = contact_address(contact.strip())
    mod_from = mod_source(mod_url.strip())
    if signing not in ("",) + SIGNINGS:
        raise PageError("--signing is bought or self-made, not %s" % signing)
    exe = os.path.join(release, EXE)
    try:
        with open(exe, "rb") as f:
            exe_bytes = f.read()
        with open(picture_path, "rb") as f:
            picture = f.read()
    except OSError as e:
        raise PageError(str(e)) from e
    signer = display_name(signer_subject) if signer_subject.strip() else ""
    page = render(name, os.path.basename(picture_path), png_size(picture), len(exe_bytes),
                  hashlib.sha256(exe_bytes).hexdigest(), url, signer, version.strip(), contact,
                  signing or "self-made", mod_from, updates)
    picture_out = os.path.join(release, os.path.basename(picture_path))
    index = os.path.join(release, "index.html")
    write_whole(picture_out, picture)
    write_whole(index, page.encode("utf-8"))
    return index, picture_out


def main(argv):
    parser = argparse.ArgumentParser(description="Writes the download page into a release folder.")
    parser.add_argument("--release", required=True)
    parser.add_argument("--launcher-url", required=True)
    parser.add_argument("--signer", default="")
    parser.add_argument("--signing", default="")
    parser.add_argument("--version", default="")
    parser.add_argument("--contact", default="")
    parser.add_argument("--mod-url", default="")
    parser.add_argument("--updates", default="")
    parser.add_argument("--catpack", default=CATPACK)
    args = parser.parse_args(argv)
    try:
        make_page(args.release, args.launcher_url, args.signer, args.version, args.catpack,
                  args.contact, args.signing, args.mod_url, args.updates)
    except PageError as e:
        print("download-page: %s" % e, file=sys.stderr)
        return 1
    return 0

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

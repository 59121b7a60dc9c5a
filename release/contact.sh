#!/usr/bin/env bash
# The download page's contact, sourced by release.sh and workflow-step.sh.
#
# The page lives as long as its release, but a Discord invite expires after
# 7 days unless it was made to last, and nothing offline tells the two kinds
# apart: an invite is let through with one warning that says how to make a
# lasting one, or what to use instead.

contact_warning() { # URL: the warning for a contact that may expire, else nothing
  local rest=${1#*://}
  rest=${rest,,}
  rest=${rest#www.}
  case $rest in
  discord.gg/?* | discord.com/invite/?* | discordapp.com/invite/?*) ;;
  *) return 0 ;;
  esac
  printf '%s\n' "연락처 $1 은 디스코드 초대 링크입니다. 디스코드 초대 링크는 따로 정하지 않으면 7일 뒤에 만료되어, 이 배포의 내려받기 페이지에서 열리지 않게 됩니다. 디스코드에서 서버 이름 → 초대하기(Invite People) → 초대 링크 편집하기(Edit invite link)에서 만료 기간(Expire After)을 기한 없음(Never)으로 만든 링크인지 확인하고, 아니면 그렇게 새로 만든 링크나 만료되지 않는 주소(네이버 카페 글, 카카오톡 오픈채팅)로 바꾸세요."
}

"""The program's console lines, as the end-to-end suites expect them."""

BANNER = "== ZELKORA 설치/실행 ==\n"
DOWNLOADING = "[1/4] 런처(Prism Launcher) 내려받는 중...\n"
INSTALLED = "[1/4] 런처가 이미 설치되어 있습니다.\n"
STEP2 = "[2/4] 게임 설정 쓰는 중...\n"
STEP3 = "[3/4] 모드 내려받는 중...\n"
STEP4 = "[4/4] 바탕화면 바로가기 만들고 실행...\n"
CHECKING = "런처 새 버전 확인 중...\n"
REPLACING = "런처를 새 버전으로 바꾸는 중...\n"
PROMPT = "엔터를 누르면 닫힙니다.\n"
MOD_WARNING = "    (주의) 모드를 새로 못 바꿨어요. 게임이 켜져 있다면 끄고 다시 실행해 주세요.\n"
LOOK_WARNING = "    (주의) 런처 꾸미기 실패: "
FIRST_RUN = BANNER + DOWNLOADING + STEP2 + STEP3 + STEP4
LATER_RUN = BANNER + CHECKING + INSTALLED + STEP2 + STEP3 + STEP4

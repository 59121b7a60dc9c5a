#include "running.h"

#include "console.h"
#include "layout.h"
#include "paths.h"
#include "process.h"

namespace {

// The check at which the player is asked to close the window by hand.
constexpr int64_t kAskPlayerAt = 10;

}  // namespace

bool running(const std::string& imageName) {
  ProcessOptions options;
  options.args = {"tasklist", "/FI", "IMAGENAME eq " + imageName, "/NH"};
  options.out = Stdio::Capture;
  options.err = Stdio::Capture;
  Result<ProcessOutput> result = runProcess(options);
  if (!result.ok()) return false;
  // Only the image name is read: the rest of tasklist's output, including
  // its message for no match, depends on the display language.
  return asciiLower(result->out).find(asciiLower(imageName)) != std::string::npos;
}

void waitPrismClosed(int64_t pauseNs) {
  const std::string image(kLauncherExe);
  if (!running(image)) return;
  printLine("    Prism 이 켜져 있어 닫는 중... (게임이 켜져 있으면 먼저 게임을 꺼 주세요)");

  // A polite request, no force: the launcher saves its state as it closes.
  ProcessOptions kill;
  kill.args = {"taskkill", "/IM", image};
  (void)runProcess(kill);

  for (int64_t waited = 0; running(image); waited++) {
    if (waited == kAskPlayerAt)
      printLine("    Prism 창을 직접 닫아 주세요. 닫으면 이어서 진행해요.");
    sleepNanoseconds(pauseNs);
  }
}

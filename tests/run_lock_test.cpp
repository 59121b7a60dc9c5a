#include "run_lock.h"

#include <gtest/gtest.h>

namespace {

// One folder as Windows takes it is one lock, whatever its spelling; the
// name holds no separator, which a mutex name may not.
TEST(RunLockName, IsTheFoldersWhateverItsSpelling) {
  const std::string name = runLockName("C:\\Users\\홍길동\\AppData\\Local\\BrambleHolt");
  EXPECT_EQ(runLockName("c:/users/홍길동/appdata/local/brambleholt/"), name);
  EXPECT_EQ(runLockName("C:\\Users\\홍길동\\AppData\\Local\\.\\BrambleHolt"), name);
  EXPECT_NE(runLockName("C:\\Users\\other\\AppData\\Local\\BrambleHolt"), name);
  EXPECT_EQ(name.find_first_of("\\/:"), std::string::npos) << name;
}

}  // namespace

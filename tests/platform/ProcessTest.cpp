#include "platform/os/Process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

// File-local names stay unique when this file is compiled in a batch with others.
namespace ProcessTestFile {

TEST(ProcessTest, OneInstancePerDataFolder) {
  char pattern[] = "/tmp/gls-lock-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string locks = pattern;
  using Result = Platform::SingleInstanceLock::Result;
  {
    Platform::SingleInstanceLock first, second, other;
    ASSERT_EQ(first.Acquire("/srv/game-a", nullptr, locks), Result::Acquired);
    // A second instance on the same folder is refused...
    EXPECT_EQ(second.Acquire("/srv/game-a", nullptr, locks), Result::HeldElsewhere);
    EXPECT_FALSE(second.IsHeld());
    // ...one on its own folder runs beside it.
    EXPECT_EQ(other.Acquire("/srv/game-b", nullptr, locks), Result::Acquired);
    EXPECT_NE(other.GetPath(), first.GetPath());
    first.Release();
    EXPECT_EQ(second.Acquire("/srv/game-a", nullptr, locks), Result::Acquired);
    std::string error;
    Platform::SingleInstanceLock nowhere;
    EXPECT_EQ(nowhere.Acquire("/srv/game-a", &error, locks + "/no/such"), Result::Failed);
    EXPECT_FALSE(error.empty());
    ::unlink(other.GetPath().c_str());
    ::unlink(second.GetPath().c_str());
  }
  ::rmdir(locks.c_str());
}

TEST(ProcessTest, FolderLocaleAndRecordedDesktopRequests) {
  const std::string folder = Platform::GetExecutableFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_EQ(::access((folder + "platform_tests").c_str(), X_OK), 0) << folder;

  const char* saved[3] = {std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")};
  const std::string keep[3] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "", saved[2] ? saved[2] : ""};
  ::setenv("LC_ALL", "", 1);
  ::setenv("LC_MESSAGES", "de_DE.UTF-8", 1);
  ::setenv("LANG", "fr_FR.UTF-8", 1);
  EXPECT_EQ(Platform::GetUserLocaleName(), "de_DE.UTF-8");
  ::unsetenv("LC_MESSAGES");
  EXPECT_EQ(Platform::GetUserLocaleName(), "fr_FR.UTF-8");
  const char* names[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (int i = 0; i < 3; ++i) {
    if (saved[i]) ::setenv(names[i], keep[i].c_str(), 1);
    else ::unsetenv(names[i]);
  }

  Platform::ClearDesktopRequests();
  Platform::AllowAccessibilityShortcutKeys(false);
  Platform::AllowAccessibilityShortcutKeys(true);
  Platform::RemoveKeyboardHook();
  EXPECT_EQ(Platform::GetDesktopRequests(),
            (std::vector<std::string>{"shortcut keys off", "shortcut keys on", "keyboard hook removed"}));
  Platform::ClearDesktopRequests();
}

}  // namespace ProcessTestFile

// Handing addresses and files to the desktop, with the desktop's launchers
// replaced by recorders.
#include <gtest/gtest.h>

#include "platform/os/shell_open.h"

namespace kelvra::test {
namespace {

namespace os = platform::os;

// The replacement launchers capture this, so the destructor has to reset them before the recording
// vectors and error fields are gone.
class ShellOpenTest : public ::testing::Test {
 protected:
  ShellOpenTest() {
    // The address is recorded before the error is returned, so a failed launch still shows up in
    // launched.
    os::shell_launchers().launch_uri = [this](const std::string& uri) -> std::expected<void, std::string> {
      launched.push_back(uri);
      if (launch_error) return std::unexpected(*launch_error);
      return {};
    };
    os::shell_launchers().show_items = [this](const std::vector<std::string>& uris) -> std::expected<void, std::string> {
      shown.insert(shown.end(), uris.begin(), uris.end());
      if (show_error) return std::unexpected(*show_error);
      return {};
    };
  }
  ~ShellOpenTest() override { os::reset_shell_launchers(); }

  std::vector<std::string> launched, shown;
  std::optional<std::string> launch_error, show_error;
};

TEST_F(ShellOpenTest, OnlyWebAddressesAreOpened) {
  for (const char* ok : {"http://example.org/a", "HTTPS://example.org"}) EXPECT_TRUE(os::open_with_shell(ok)) << ok;
  // The last entry starts with an accepted scheme but is refused for what follows it: a line break
  // and a second line.
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "ftp://x", "",
                          "https://x\n--help"}) {
    const auto r = os::open_with_shell(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), std::string("不支持的地址: ") + bad);
  }
  // An exact match shows that no refused address reached the launcher and that upper case in the
  // scheme is passed on unchanged.
  EXPECT_EQ(launched, (std::vector<std::string>{"http://example.org/a", "HTTPS://example.org"}));
}

TEST_F(ShellOpenTest, RevealShowsTheItemElseOpensItsFolder) {
  EXPECT_EQ(os::reveal_in_file_manager("/home/u/a b.txt"), "已在文件管理器中打开: /home/u/a b.txt");
  // The space becomes %20 in the URI, while the returned message keeps the plain path.
  EXPECT_EQ(shown, std::vector<std::string>{"file:///home/u/a%20b.txt"});
  EXPECT_TRUE(launched.empty());

  // With showing failed, the parent folder is launched instead and the message still reports
  // success.
  show_error = "no file manager";
  EXPECT_EQ(os::reveal_in_file_manager("/home/u/中.txt"), "已在文件管理器中打开: /home/u/中.txt");
  EXPECT_EQ(launched, std::vector<std::string>{"file:///home/u"});

  // show_error is still set, so both ways fail and the launcher's error text must appear in the
  // message.
  launch_error = "no handler";
  const std::string r = os::reveal_in_file_manager("/home/u/x");
  EXPECT_TRUE(r.starts_with("打开文件管理器失败: ")) << r;
  EXPECT_NE(r.find("no handler"), std::string::npos);
}

}  // namespace
}  // namespace kelvra::test

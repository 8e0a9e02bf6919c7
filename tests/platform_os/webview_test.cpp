// The browser engine behind the browser tabs is loaded when the first
// browser environment is made, not with the program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/os/webview.h"
#include "platform/win/window.h"
#include "support/glib_pump.h"
#include "support/mapped_library.h"

namespace os = kelvra::platform::os;
namespace win = kelvra::platform::win;

namespace {

using kelvra::test::library_mapped;

TEST(WebKitEngine, LoadsWithTheFirstEnvironmentNotWithTheProgram) {
  ASSERT_TRUE(win::init_window_system()) << "no X display";
  constexpr const char* kEngine = "libwebkit2gtk-4.1.so";
  // This holds only while nothing earlier in the same process has made an environment, since the
  // library would then already be mapped.
  EXPECT_FALSE(library_mapped(kEngine)) << "the engine came with the program";

  // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
  char pattern[] = "/tmp/kelvra-webview-XXXXXX";
  ASSERT_TRUE(::mkdtemp(pattern));
  const std::filesystem::path cache = pattern;
  {
    auto backend = os::make_webkit_backend(cache);
    EXPECT_FALSE(library_mapped(kEngine)) << "making the backend is not using it";
    // Two levels: an empty optional means the callback has not run yet, and the Result inside
    // tells whether it succeeded.
    std::optional<kelvra::Result<void>> made;
    backend->create_environment([&](kelvra::Result<void> r) { made = std::move(r); });
    // The answer may come through the GLib loop, so the loop has to be run here; simply waiting
    // would never deliver it.
    ASSERT_TRUE(kelvra::test::pump_glib_until([&] { return made.has_value(); }, 60000));
    ASSERT_TRUE(*made) << made->error().message;
    EXPECT_TRUE(library_mapped(kEngine));

    // A view the engine made can be driven like before.
    std::optional<kelvra::Result<std::unique_ptr<os::WebView>>> view;
    win::WindowConfig c;
    c.title = "WebViewTest";
    c.width = 320;
    c.height = 240;
    // The window serves only as a parent for the view, so its procedure answers 0 to every
    // message.
    c.proc = [](win::Hwnd, win::UINT, win::WPARAM, win::LPARAM) { return win::LRESULT{0}; };
    auto window = win::create_window(c);
    ASSERT_TRUE(window) << window.error().message;
    backend->create_view(win::hwnd_value(*window), {}, [&](auto r) { view = std::move(r); });
    ASSERT_TRUE(kelvra::test::pump_glib_until([&] { return view.has_value(); }, 60000));
    ASSERT_TRUE(*view) << view->error().message;
    EXPECT_EQ((**view)->source(), "");
    EXPECT_FALSE((**view)->can_go_back());
    (**view)->close();
    // The view is closed before the window that hosts it is destroyed.
    win::destroy_window(*window);
  }
  std::error_code ec;
  // The backend's scope has ended by now, so its cache folder can go. The error code overload
  // keeps a failed cleanup from throwing.
  std::filesystem::remove_all(cache, ec);
}

}  // namespace

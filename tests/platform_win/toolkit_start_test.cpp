// Starting the window system: what the toolkit loads on the way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/win/window.h"
#include "support/mapped_library.h"

// Last: its macros (None, Bool, ...) clash with names in the headers above.
#include <X11/Xlib.h>

namespace {

using kelvra::test::library_mapped;

// Nothing here draws with GL: the toolkit starts without the GL driver, even
// on a display where no program has left its choice of visuals behind (a
// fresh session's, where the toolkit would otherwise load the driver to make
// that choice), and the environment the program's children get is unchanged.
TEST(WindowSystemStart, DoesNotLoadTheGlDriver) {
  using kelvra::platform::win::init_window_system;
  using kelvra::platform::win::window_system_ready;
  if (window_system_ready()) GTEST_SKIP() << "the window system was started earlier in this process";
  ASSERT_EQ(std::getenv("GDK_GL"), nullptr);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr) << "no X display";
  XDeleteProperty(display, DefaultRootWindow(display), XInternAtom(display, "GDK_VISUALS", False));
  XSync(display, False);

  ASSERT_TRUE(init_window_system());
  XCloseDisplay(display);
  EXPECT_FALSE(library_mapped("libGLX")) << "the GL driver was loaded";
  EXPECT_FALSE(library_mapped("libGL.so")) << "the GL driver was loaded";
  EXPECT_EQ(std::getenv("GDK_GL"), nullptr);
}

}  // namespace

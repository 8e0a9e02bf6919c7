// The real engine in a window of ours, reading pages from a plain HTTP
// server on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "app/agent_tools/capture.h"
#include "app/browser/browser.h"
#include "app/browser/browser_tabs.h"
#include "app/editor_state.h"
#include "app/state_cell.h"
#include "app/window/app_messages.h"
#include "app/window/input_hooks.h"
#include "app/window/input_wiring.h"
#include "app/window/lifecycle.h"
#include "app/window/main_window.h"
#include "base/json.h"
#include "platform/gfx/image.h"
#include "platform/win/backend.h"
#include "support/glib_pump.h"
#include "support/painted_window.h"
#include "support/test_support.h"

using namespace kelvra;
namespace win = kelvra::platform::win;
namespace fs = std::filesystem;

namespace {

// Serves fixed pages by path, one request per connection.
class PageServer {
 public:
  // The port is left at zero so the system picks a free one, and getsockname reads it back for
  // url() and host(). The socket already listens when the constructor returns, so a page can be
  // requested at once. The thread starts last, when the fields that serve() reads are set.
  explicit PageServer(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The thread is joined before the socket is closed, so serve() never polls a descriptor that is
  // already gone. When idle it notices stop_ within one 50 ms poll.
  ~PageServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  // Handles connections one after the other on the server's thread. The path is the text between
  // the first two spaces of the request: in "GET /search?q=x HTTP/1.1" they are at 3 and 15, which
  // gives "/search?q=x", and cutting at the question mark leaves "/search" for the lookup.
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short timeout brings the loop back to its stop_ check even when nobody connects; a
      // blocking accept would hang the destructor's join.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string req;
      char buf[4096];
      // A request may arrive in several pieces, so reading goes on until the blank line that ends
      // the headers. A closed connection or a read error ends it early with whatever has arrived.
      while (req.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      const auto sp = req.find(' ');
      const auto sp2 = req.find(' ', sp + 1);
      std::string path = sp == std::string::npos ? "/" : req.substr(sp + 1, sp2 - sp - 1);
      if (auto q = path.find('?'); q != std::string::npos) path.resize(q);
      auto it = pages_.find(path);
      const std::string body = it == pages_.end() ? "not found" : it->second;
      // An unknown path still gets a complete answer, with status 404 and a short body.
      // Content-Length counts the body's bytes, and Connection: close tells the client not to send
      // a second request on this connection.
      const std::string head = std::string(it == pages_.end() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") +
                               "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
      const std::string all = head + body;
      (void)!::write(c, all.data(), all.size());
      ::close(c);
    }
  }
  // Filled in the constructor and not changed afterwards, so the server thread reads it without a
  // lock.
  std::map<std::string, std::string> pages_;
  int fd_ = -1;
  int port_ = 0;
  // Written by the test's thread and read by the server's thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Builds twelve results, more than the extraction returns. The double space in the titles and the
// line break in the snippets are deliberate: the test expects both squashed to one space. The
// links are relative, so the expected absolute addresses show that they were resolved.
std::string results_page() {
  std::string items;
  for (int i = 1; i <= 12; ++i)
    items += "<li class=\"b_algo\"><h2><a href=\"/r" + std::to_string(i) + "\">Result  " + std::to_string(i) +
             "</a></h2><div class=\"b_caption\"><p>Snippet\n  " + std::to_string(i) + "</p></div></li>";
  return "<html><head><title>Results</title></head><body><ol>" + items + "</ol></body></html>";
}

// Joins a browser registry to a painted window. Engine events reach the registry through the
// window's messages, so nothing in it changes unless a test pumps; this is why the helpers wait
// with pump_until instead of reading straight after a call.
class BrowserDisplayTest : public test::PaintedWindowTest {
 protected:
  void SetUp() override {
    PaintedWindowTest::SetUp();
    on_message = [this](win::Hwnd h, win::UINT m, win::WPARAM w, win::LPARAM l) -> win::LRESULT {
      if (m == WM_APP_BROWSER_EVENTS) {
        drain_browser_events(registry, h);
        return 0;
      }
      return win::def_window_proc(h, m, w, l);
    };
  }
  // The views are closed while their window still exists, and the registry is emptied before the
  // base class takes its turn.
  void TearDown() override {
    for (auto& i : registry.instances)
      if (i.controller) i.controller->close();
    registry = {};
    PaintedWindowTest::TearDown();
  }
  // Waits until the record has its view and is no longer loading. The record is looked up by id on
  // each check because the list may move its entries, so the returned reference holds only until
  // instances are added or removed. EXPECT is used since ASSERT cannot return from a function that
  // yields a value.
  BrowserInstance& open(const std::string& url) {
    auto id = add_browser_instance(registry, hwnd, url);
    EXPECT_TRUE(id);
    EXPECT_TRUE(pump_until([&] {
      auto* i = find_browser_instance(registry, *id);
      return i->controller && !i->loading;
    }, 20000)) << "page never loaded";
    return *find_browser_instance(registry, *id);
  }
  // Takes the answer of the script started last. Either slot ends the wait, and an error or a
  // timeout gives a failed expectation and a JSON null. The result slot is emptied afterwards,
  // otherwise the next call would return at once with the old answer.
  json::Value result_of(BrowserInstance& i) {
    EXPECT_TRUE(pump_until([&] { return i.script_result || i.script_error; }, 20000));
    EXPECT_FALSE(i.script_error) << *i.script_error;
    auto v = json::parse(i.script_result.value_or("null"));
    EXPECT_TRUE(v);
    i.script_result.reset();
    return v ? *v : json::Value{};
  }
  // A missing key, a value that is not a string and an empty string all come back as "", so
  // callers cannot tell them apart.
  std::string member(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m && m->type == json::Type::String ? m->string_value : "";
  }

  test::UserDirsSandbox dirs;
  BrowserRegistry registry;
};

TEST_F(BrowserDisplayTest, LocalPageIsReadThroughTheRealView) {
  PageServer server({{"/page", "<html><head><title>Local Title</title></head><body><main><h1>Hello  page</h1>"
                               "<p>Second\tline</p></main></body></html>"},
                     {"/search", results_page()},
                     {"/opener", "<html><body><p>opener</p></body></html>"},
                     {"/target", "<html><head><title>Target</title></head><body>target</body></html>"}});
  BrowserInstance& page = open(server.url("/page"));
  // The title arrives as an event of its own and may come after the load has ended, so it is
  // waited for separately.
  EXPECT_TRUE(pump_until([&] { return page.title == "Local Title"; }, 5000)) << page.title;
  EXPECT_EQ(page.url, server.url("/page"));
  // The four numbers are edges, not sizes. Starting at y 40 leaves a strip of the window
  // uncovered, which the pixel at (10, 20) checks further down.
  page.controller->set_bounds(0, 40, kW, kH);
  page.controller->set_visible(true);
  run_page_extraction(registry, page, hwnd);
  const json::Value read = result_of(page);
  EXPECT_EQ(member(read, "title"), "Local Title");
  // The double space in the heading and the tab in the paragraph each become one space, while the
  // two blocks stay on separate lines.
  EXPECT_EQ(member(read, "text"), "Hello page\nSecond line");
  pump_for(1500);
  fs::create_directories(KELVRA_TEST_OUTPUT_DIR);
  auto shot = capture_own_window(hwnd, fs::path(KELVRA_TEST_OUTPUT_DIR) / "browser_local_page.png");
  ASSERT_TRUE(shot) << shot.error().message;
  // The page's white is in our window's picture below the drawn strip.
  auto picture = platform::gfx::read_png(*shot);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->pixel(10, 20), 0xFFFF0000u);
  EXPECT_EQ(picture->pixel(kW - 10, kH - 10), 0xFFFFFFFFu);

  // A results page: 8 entries of 12, squashed, no text.
  navigate_browser(page, server.url("/search?q=x"));
  ASSERT_TRUE(pump_until([&] { return !page.loading; }, 20000));
  // The server's own host is passed in as the search host, so the local page is read as a results
  // page without any outside network.
  run_browser_script(registry, page, hwnd, page_extraction_script(server.host(), "unused.invalid"), "采集脚本提交失败");
  const json::Value results = result_of(page);
  const json::Value* entries = results.find("entries");
  ASSERT_TRUE(entries && entries->type == json::Type::Array);
  ASSERT_EQ(entries->items.size(), 8u);
  EXPECT_EQ(member(entries->items[0], "title"), "Result 1");
  EXPECT_EQ(member(entries->items[0], "snippet"), "Snippet 1");
  // The eighth entry is /r8, so the first eight are taken in page order, and its relative link
  // comes back as a full address.
  EXPECT_EQ(member(entries->items[7], "url"), server.url("/r8"));
  EXPECT_EQ(member(results, "text"), "");

  // file: and javascript: are refused, from us and from the page.
  page.controller->navigate("file:///etc/hostname");
  run_browser_script(registry, page, hwnd, "location.href = 'file:///etc/hostname'; 1", "交互脚本提交失败");
  (void)result_of(page);
  // A refusal has no event to wait for, so a fixed time is given in which a wrongly accepted
  // navigation would change the source.
  pump_for(500);
  EXPECT_EQ(page.controller->source(), server.url("/search?q=x"));

  // window.open loads in the same view.
  run_browser_script(registry, page, hwnd, "window.open('" + server.url("/target") + "'); 1", "交互脚本提交失败");
  (void)result_of(page);
  ASSERT_TRUE(pump_until([&] { return page.title == "Target"; }, 20000)) << page.title;
  EXPECT_EQ(page.url, server.url("/target"));
  // The earlier page is in this view's history, which would not be so if window.open had made a
  // view of its own.
  EXPECT_TRUE(page.can_go_back);

  // undefined comes back as null; an exception as an error.
  run_browser_script(registry, page, hwnd, "undefined", "交互脚本提交失败");
  ASSERT_TRUE(pump_until([&] { return page.script_result.has_value(); }, 20000));
  // A plain script keeps null as a valid result. Page extraction differs: it reports the same
  // answer as an error.
  EXPECT_EQ(*page.script_result, "null");
  run_browser_script(registry, page, hwnd, "throw new Error('boom')", "交互脚本提交失败");
  ASSERT_TRUE(pump_until([&] { return page.script_error.has_value(); }, 20000));
  EXPECT_NE(page.script_error->find("boom"), std::string::npos) << *page.script_error;
}

// A browser tab of a real main window: the page from the local server under
// the address bar the frame draws. The address is far longer than its box:
// it stays one line, and while edited its end stays in view.
class BrowserTabDisplay : public ::testing::Test {
 protected:
  // Brings up a real main window and waits until it can be captured, which means it has been
  // shown. The input method variable is set before the window system starts, so the simple method
  // is in place from the beginning. Hooks are reset before they are installed, so none remain from
  // an earlier test.
  void SetUp() override {
    setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
    win::set_program_class("KelvraEditor");
    ASSERT_TRUE(win::init_window_system()) << "no X display";
    live_window_count().store(0);
    reset_input_hooks();
    install_window_input_hooks();
    h = create_main_window(real_window_options(false));
    ASSERT_TRUE(test::pump_glib_until([&] { return win::capture_window(h).has_value(); }, 20000));
    StateCell* cell = window_state_cell(h);
    ASSERT_TRUE(cell && cell->state);
    // A borrowed pointer: the state belongs to the window's cell, so it must not be used once the
    // window is destroyed.
    s = cell->state.get();
  }
  // The window is destroyed and pumped until it is really gone, then the quit request is cleared
  // so that it cannot end the message loop of a later test. Loader threads must be joined, because
  // destroying a thread object that is still joinable terminates the program.
  void TearDown() override {
    if (win::is_window(h)) win::destroy_window(h);
    test::pump_glib_until([&] { return !win::is_window(h); }, 5000);
    win::detail::clear_quit();
    for (std::thread& t : take_loader_threads()) t.join();
    reset_input_hooks();
  }
  // Repaints, pumps for a fixed 700 ms with a condition that is never true, then saves the window
  // and reads the file back. On failure it returns an empty image, so callers check the width
  // before they trust the pixels.
  platform::gfx::Image shot(const std::string& name) {
    win::invalidate_rect(h);
    test::pump_glib_until([] { return false; }, 700);
    fs::create_directories(KELVRA_TEST_OUTPUT_DIR);
    auto file = capture_own_window(h, fs::path(KELVRA_TEST_OUTPUT_DIR) / name);
    EXPECT_TRUE(file) << file.error().message;
    if (!file) return {};
    auto picture = platform::gfx::read_png(*file);
    EXPECT_TRUE(picture);
    return picture ? std::move(*picture) : platform::gfx::Image{};
  }
  // The rows of the address box's text part holding dark text pixels (the
  // focus outline is lighter).
  std::pair<int, int> ink_rows(const platform::gfx::Image& picture) const {
    // The box is in layout units and the picture in pixels, so each edge is scaled by k.
    const float k = s->display.dpi_scale;
    const platform::gfx::RectF b = s->browser.bar.box;
    int first = -1, last = -1;
    // The search reaches 12 units above and below the box, so text that wrapped and spilled out is
    // found too.
    for (int y = static_cast<int>((b.top - 12) * k); y < static_cast<int>((b.bottom + 12) * k); ++y)
      for (int x = static_cast<int>((b.left + 12) * k); x < static_cast<int>((b.right - 8) * k); ++x) {
        const std::uint32_t px = picture.pixel(x, y);
        // All three channels must be below 0x60. The page's green 0x3CB371 may lie in the searched
        // rows, but its 0xB3 keeps it from counting as ink.
        if (((px >> 16) & 0xFF) < 0x60 && ((px >> 8) & 0xFF) < 0x60 && (px & 0xFF) < 0x60) {
          if (first < 0) first = y;
          last = y;
          break;
        }
      }
    // Both stay -1 when no dark pixel was found, which the caller checks before it compares rows.
    return {first, last};
  }

  test::UserDirsSandbox dirs;
  win::Hwnd h = win::Hwnd::None;
  EditorState* s = nullptr;
};

TEST_F(BrowserTabDisplay, ALocalPageUnderItsAddressBarAndALongAddressOnOneLine) {
  // The path is 7 + 120 + 4 = 131 characters, enough to overflow the address box.
  const std::string path = "/pages/" + std::string(120, 'x') + "/end";
  PageServer server({{path, "<html><head><title>Green page</title></head>"
                            "<body style=\"margin:0;background:#3cb371\"><h1>Local page</h1></body></html>"}});
  const std::string url = server.url(path);
  s->layout.right_panel_shown = true;
  ASSERT_FALSE(open_browser_tab(*s, url)) << "the engine is missing";
  win::invalidate_rect(h);
  BrowserInstance* page = nullptr;
  ASSERT_TRUE(test::pump_glib_until([&] {
    // The record is fetched again on each check because it does not exist until the tab is open.
    // Waiting for bar.present as well matters: the box read below is filled in by drawing the bar.
    page = active_browser_instance(*s);
    return page && page->controller && !page->loading && page->title == "Green page" && s->browser.bar.present;
  }, 20000)) << "page never loaded";
  EXPECT_EQ(page->address, url);

  const float k = s->display.dpi_scale;
  const platform::gfx::RectF box = s->browser.bar.box;
  const platform::gfx::Image plain = shot("browser_tab.png");
  ASSERT_GT(plain.width, 0u);
  // The page fills the tab below the bar.
  const int page_x = static_cast<int>((box.left + box.width() / 2) * k);
  const int page_y = static_cast<int>((box.bottom + 120) * k);
  EXPECT_EQ(plain.pixel(page_x, page_y), 0xFF3CB371u) << "the page's colour under the bar";
  const auto [top, bottom] = ink_rows(plain);
  ASSERT_GE(top, 0) << "the address is drawn";
  // The limit grows with the scale: at a scale of 2, one line may span 36 pixels.
  EXPECT_LE(bottom - top, static_cast<int>(18 * k)) << "one line of text, not wrapped";
  EXPECT_GE(top, static_cast<int>(box.top * k));
  EXPECT_LE(bottom, static_cast<int>(box.bottom * k));

  // Edited: the end of the address and the caret show.
  page->address_editing = true;
  const platform::gfx::Image edited = shot("browser_tab_address_edited.png");
  EXPECT_GT(s->browser.bar.text_shift, 0);
  const auto [etop, ebottom] = ink_rows(edited);
  EXPECT_LE(ebottom - etop, static_cast<int>(18 * k));
  // Switched off again so that the later pictures show the bar in its normal state.
  page->address_editing = false;

  // The window grown and shrunk back: the page fits its rectangle again and
  // leaves the status bar below it alone.
  const float width = s->layout.width, height = s->layout.height;
  // Takes layout units, asks for the window in pixels and waits until the layout reports the same
  // size, so the picture taken next belongs to the new size.
  const auto resize_to = [&](float to_w, float to_h) {
    win::set_window_pos(h, 0, 0, static_cast<int>(to_w * k), static_cast<int>(to_h * k), 0);
    ASSERT_TRUE(test::pump_glib_until([&] { return s->layout.width == to_w && s->layout.height == to_h; }, 10000))
        << "the window never became " << to_w << "x" << to_h;
  };
  resize_to(width + 300, height + 200);
  (void)shot("browser_tab_grown.png");
  resize_to(width, height);
  const platform::gfx::Image shrunk = shot("browser_tab_shrunk_back.png");
  ASSERT_EQ(shrunk.width, plain.width);
  // The middle row of the status bar. The loop walks along it in steps of 8 pixels across the
  // right panel, keeping 4 units from both ends.
  const int status_y = static_cast<int>((height - s->layout.status_bar_height / 2) * k);
  for (int x = static_cast<int>((width - s->layout.right_panel_width + 4) * k); x < static_cast<int>((width - 4) * k);
       x += 8)
    ASSERT_NE(shrunk.pixel(x, status_y), 0xFF3CB371u) << "the page covers the status bar at x " << x;
  // The window has its first size again, so the spot probed before the resizing must show the page
  // once more.
  EXPECT_EQ(shrunk.pixel(page_x, page_y), 0xFF3CB371u) << "the page's colour under the bar";
}

}  // namespace

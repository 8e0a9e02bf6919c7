/*
 * Each measurement starts a program afresh through Running, drives it with X key events or reads
 * its /proc figures, and appends samples to the caller's Takes under the given names. The key
 * measures first click into the text and let a DamageLog settle, so that damage after a press can
 * be put down to that press. Times are in milliseconds, counted from the press or from the spawn.
 * A failure returns its text at once and leaves in Takes what was appended before it; the Running
 * destructor then ends the program.
 */
#include "key_latency/measures.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace kelvra::key_latency {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The phrase has 44 characters, so three copies make 132, cut to exactly 100.
std::string typed_text() {
  const std::string phrase = "the quick brown fox jumps over the lazy dog ";
  std::string text;
  while (text.size() < 100) text += phrase;
  text.resize(100);
  return text;
}

// Null means that the character is its own keysym name, which holds for lowercase letters.
// Punctuation added to the typed text would need its name here, as the space does.
const char* keysym_for(const char& c) { return c == ' ' ? "space" : nullptr; }

// Until the program and what it started have used no CPU for `quiet`.
void wait_cpu_quiet(pid_t pid, Clock::duration quiet, Clock::duration limit) {
  // Running into the limit is not reported: the caller goes on and measures a program that may
  // still be busy.
  const auto stop = Clock::now() + limit;
  long long ticks = cpu_ticks_with_children(pid);
  auto quiet_from = Clock::now();
  while (Clock::now() < stop && Clock::now() - quiet_from < quiet) {
    std::this_thread::sleep_for(250ms);
    const long long now_ticks = cpu_ticks_with_children(pid);
    // Compared for any change, not for growth: a child that ends takes its ticks out of the sum.
    // With a quiet span of 1 s, about four equal polls in a row end the wait.
    if (now_ticks != ticks) {
      ticks = now_ticks;
      quiet_from = Clock::now();
    }
  }
}

}  // namespace

std::string type_keys(const Program& program, const fs::path& file, Row row, const Typing& names, IdleShapes& idle,
                      Takes& out) {
  Running run(program, file);
  if (!run.wait_ready(120s, idle)) return run.failure();
  if (!x_probe::click(program.text_x, program.text_y)) return "cannot click into the text";
  if (!chord("Control_L", row == Row::last ? "End" : "Home")) return "no End or Home key";
  DamageLog log(idle);
  // The jump to the row may scroll and repaint; that has to be over before the idle look or the
  // first key.
  log.settle(300ms, 20s);
  if (std::getenv("KELVRA_BENCH_TRACE")) log.trace_from(Clock::now(), program.name);
  if (!names.idle_pixels.empty()) {
    // Everything counts here: what a window draws while nothing changes.
    constexpr auto kSpan = 3s;
    // A log of its own, so the idle look leaves the counts of `log` alone. 3,000,000 pixels over
    // the 3 s become 1000 kpx per second.
    DamageLog look(idle);
    look.take_all(kSpan);
    out[names.idle_pixels].push_back(static_cast<double>(look.all_pixels()) / 1000.0 / seconds(kSpan));
    out[names.idle_frames].push_back(look.all_frames() / seconds(kSpan));
    idle.sizes.insert(look.seen().sizes.begin(), look.seen().sizes.end());
  }
  Samples times, pixels;
  // Only the difference to this count is used, so idle frames from before the typing do not enter
  // the blink rate.
  const int idle_before = log.idle_frames();
  const auto typing_from = Clock::now();
  bool first = true;
  for (const char c : typed_text()) {
    const char name[2] = {c, 0};
    const char* sym = keysym_for(c) ? keysym_for(c) : name;
    log.settle(40ms, 2s);
    // The pixels of a key are read one turn later, after the settle above, when its drawing has
    // ended. The first turn has no key before it, and the last key is read after the loop, which
    // gives 100 samples for 100 keys.
    if (!first) pixels.push_back(static_cast<double>(log.pixels()) / 1000.0);
    first = false;
    log.reset_pixels();
    const auto pressed = x_probe::key(sym, true);
    if (!pressed) return std::string("no key for ") + sym;
    const auto shown = log.first_after(*pressed, 2s);
    // Released before the result is checked, so a press that showed nothing does not leave the key
    // held down.
    x_probe::key(sym, false);
    if (!shown) return "a key press showed nothing within 2 s";
    times.push_back(ms(*shown - *pressed));
  }
  log.settle(40ms, 2s);
  pixels.push_back(static_cast<double>(log.pixels()) / 1000.0);
  const double typing_seconds = seconds(Clock::now() - typing_from);
  // Times and pixels reach `out` only when the whole text was typed; a failure part way adds none
  // of them.
  auto& t = out[names.time];
  t.insert(t.end(), times.begin(), times.end());
  auto& p = out[names.pixels];
  p.insert(p.end(), pixels.begin(), pixels.end());
  out[names.blinks].push_back((log.idle_frames() - idle_before) / typing_seconds);
  return {};
}

std::string page_down(const Program& program, const fs::path& file, const IdleShapes& idle, const std::string& name,
                      Takes& out) {
  Running run(program, file);
  if (!run.wait_ready(120s, idle)) return run.failure();
  if (!x_probe::click(program.text_x, program.text_y)) return "cannot click into the text";
  if (!chord("Control_L", "Home")) return "no Home key";
  DamageLog log(idle);
  log.settle(300ms, 20s);
  if (std::getenv("KELVRA_BENCH_TRACE")) log.trace_from(Clock::now(), program.name);
  for (int i = 0; i < 20; ++i) {
    log.settle(60ms, 2s);
    // "Next" is the X name of Page Down. It is released before the wait, so a slow program gets no
    // auto-repeated pages.
    const auto pressed = x_probe::key("Next", true);
    x_probe::key("Next", false);
    if (!pressed) return "no Page Down key";
    const auto first = log.first_after(*pressed, 2s);
    if (!first) return "Page Down showed nothing within 2 s";
    // With damage first at 12 ms and last at 40 ms the sample is 40; if the settle yields no time,
    // it is 12.
    const auto last = log.settle(100ms, 5s).value_or(*first);
    out[name].push_back(ms(std::max(*first, last) - *pressed));
  }
  return {};
}

std::string open_to_settled(const Program& program, const fs::path& file, const IdleShapes& idle,
                            const std::string& name, Takes& out) {
  Running run(program, file, true);
  const auto rested = run.wait_ready(180s, idle);
  if (!rested) return run.failure();
  out[name].push_back(ms(*rested - run.started()));
  return {};
}

std::string start_up(const Program& program, const std::optional<fs::path>& file, const IdleShapes& idle,
                     const StartNames& names, Takes& out) {
  // Has to come before the spawn, or a window mapped quickly could be missed.
  x_probe::watch_new_windows();
  Running run(program, file, true);
  if (!run.failure().empty()) return run.failure();
  const x_probe::Start start = x_probe::follow_start(run.pid(), 200, 150, run.started() + 60s);
  if (!start.mapped) return "no window within 60 s";
  // Stored before the paint is checked, so a window that never draws still leaves its map time.
  out[names.mapped].push_back(ms(*start.mapped - run.started()));
  if (!start.painted) return "the window showed no drawn frame within 60 s";
  out[names.painted].push_back(ms(*start.painted - run.started()));
  if (names.settled.empty()) return {};
  DamageLog log(idle);
  if (std::getenv("KELVRA_BENCH_TRACE")) log.trace_from(run.started(), program.name);
  const auto last = log.settle(450ms, 60s).value_or(*start.painted);
  // The log begins after the first paint was seen, so the result is held to be no earlier than
  // that paint.
  out[names.settled].push_back(ms(std::max(last, *start.painted) - run.started()));
  return {};
}

std::string resident(const Program& program, const fs::path& file, bool trusted, const MemoryNames& names,
                     Takes& out) {
  Running run(program, file, trusted);
  if (!run.wait_ready(120s, IdleShapes{})) return run.failure();
  if (trusted && program.editor) {
    // The language server starts after the file is shown: wait for it, then
    // for the end of its work on the file.
    const auto until = Clock::now() + 20s;
    while (!children_memory(run.pid()) && Clock::now() < until) std::this_thread::sleep_for(100ms);
    wait_cpu_quiet(run.pid(), 3s, 240s);
  } else {
    wait_cpu_quiet(run.pid(), 1s, 20s);
  }
  const auto process = memory_of(run.pid());
  if (!process) return "no memory figures for the process";
  out[names.process].push_back(process->rss);
  out[names.anon].push_back(process->anon);
  if (!trusted) return {};
  // With no child left the server counts as zero and the total equals the process alone.
  const Memory server = children_memory(run.pid()).value_or(Memory{});
  if (program.editor) out[names.server].push_back(server.rss);
  out[names.total].push_back(process->rss + server.rss);
  return {};
}

// ---- documents ----

std::string resident_documents(const Program& program, const std::vector<fs::path>& files,
                               const DocumentNames& names, Takes& out) {
  std::vector<double> rss;
  for (std::size_t i = 0; i < names.counts.size(); ++i) {
    // Keeps the range below within `files`. `names.process` needs an entry for each count, as it
    // is indexed alongside.
    const std::size_t count = std::min(names.counts[i], files.size());
    Running run(program, std::vector<fs::path>(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(count)));
    // Ours asks once whether to trust the folder; the question is declined.
    if (!run.wait_ready(300s, IdleShapes{})) return run.failure();
    wait_cpu_quiet(run.pid(), 1s, 60s);
    const auto process = memory_of(run.pid());
    if (!process) return "no memory figures for the process";
    out[names.process[i]].push_back(process->rss);
    rss.push_back(process->rss);
  }
  if (rss.size() >= 2) {
    // Compares the last two counts, and the last must be the larger since the subtraction is
    // unsigned. Counts 1 and 101 at 100 MB and 110 MB give 10 * 1024 / 100 = 102.4 KB per
    // document.
    const double documents = static_cast<double>(names.counts.back() - names.counts[names.counts.size() - 2]);
    out[names.per_document].push_back((rss.back() - rss[rss.size() - 2]) * 1024.0 / documents);
  }
  return {};
}

}  // namespace kelvra::key_latency

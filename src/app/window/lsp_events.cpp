/*
 * Brings language-server events into the editor state by two routes: records posted to the window
 * one at a time, and a channel emptied in batches. Both store problems, put a server's start or
 * exit in the status text, and push damage only when something visible changed. Completion lists
 * are taken from the posted route alone. Each route hands server_exited its own runtime and client
 * pair, so an exit is removed from the client it is paired with.
 */
#include "app/window/lsp_events.h"

#include <cstdio>
#include <memory>

#include "app/editor/lsp.h"
#include "app/editor_state.h"
#include "base/log.h"
#include "lsp/tasks.h"
#include "platform/win/window.h"

namespace kelvra {

namespace {

constexpr const char* kLogTarget = "kelvra_win32::editor::lsp";

// The active document's problem count, unless it has no URI.
void show_problem_count(EditorState& s) {
  const auto counts = active_problem_counts(s);
  if (!counts) return;
  s.status_text = counts->total == 0 ? std::string("无诊断问题") : "诊断: " + std::to_string(counts->total) + " 个问题";
}

void server_exited(EditorState& s, const lsp::event::ServerExited& e, lsp::Runtime* runtime,
                   const std::shared_ptr<lsp::LspClient>& client) {
  const std::string text = "LSP 服务器已退出: " + e.language_id;
  KLOG_WARN(kLogTarget, text);
  s.status_text = text;
  // By id: a late exit of an old server never removes its successor.
  if (runtime && client) lsp::spawn_remove_server(*runtime, e.language_id, e.server_id, client);
}

}  // namespace

void apply_posted_lsp_event(EditorState& s, lsp::LspEvent event) {
  EditorLspState& e = s.lsp_editor;
  bool shown = true;  // whether the change needs a repaint
  std::visit(
      [&](auto& ev) {
        using T = std::decay_t<decltype(ev)>;
        if constexpr (std::is_same_v<T, lsp::event::Diagnostics>) {
          // Must come before the move below, which gives the list away. An empty list erases the
          // URI's entry instead of storing an empty one.
          store_problems(e, ev.uri, ev.diagnostics);
          if (ev.diagnostics.empty())
            e.diagnostics.erase(ev.uri);
          else
            e.diagnostics.insert_or_assign(ev.uri, std::move(ev.diagnostics));
          show_problem_count(s);
        } else if constexpr (std::is_same_v<T, lsp::event::Completion>) {
          if (ev.items.empty()) {
            // An empty answer closes the list, and needs a repaint only if the list was open.
            shown = e.completion.shown;
            e.completion.shown = false;
            return;
          }
          const auto uri = active_document_uri(s);
          // The user may have switched documents while the server worked. A late answer for
          // another one is discarded and the current list stays as it is; the return leaves only
          // the visitor, so the damage check after it still runs.
          if (!uri || *uri != ev.uri) {
            shown = false;
            return;
          }
          e.completion.items = std::move(ev.items);
          // The old index may lie past the end of the new list, such as 7 in a list of three.
          e.completion.selected = 0;
          e.completion.shown = true;
        } else if constexpr (std::is_same_v<T, lsp::event::ServerReady>) {
          s.status_text = "LSP 服务器就绪: " + ev.language_id;
        } else if constexpr (std::is_same_v<T, lsp::event::ServerExited>) {
          server_exited(s, ev, s.language.runtime.get(), s.language.client);
        } else if constexpr (std::is_same_v<T, lsp::event::LogMessage>) {
          std::fprintf(stderr, "[LSP/%s] %s\n", ev.source.c_str(), ev.message.c_str());
          shown = false;
        }
      },
      event);
  if (shown) push_language_damage(s);
}

platform::win::LRESULT on_lsp_event_message(EditorState* state, platform::win::LPARAM lparam) {
  // Takes ownership of the posted record first, so it is freed on every path, also when the window
  // has no state any more.
  std::unique_ptr<lsp::LspEvent> record(reinterpret_cast<lsp::LspEvent*>(lparam));
  if (!record || !state) return 0;
  apply_posted_lsp_event(*state, std::move(*record));
  platform::win::invalidate_rect(state->window);
  return 0;
}

void drain_language_events(EditorState& s) {
  EditorLspState& e = s.lsp_editor;
  if (!e.workspace_events) return;
  bool changed = false;  // one damage push for the whole batch
  // Runs until the channel has nothing more to give, so events that arrived together share one
  // repaint.
  while (auto event = e.workspace_events->try_recv()) {
    std::visit(
        [&](auto& ev) {
          using T = std::decay_t<decltype(ev)>;
          if constexpr (std::is_same_v<T, lsp::event::Diagnostics>) {
            // This route updates the client's own store and the problem lists; it leaves
            // e.diagnostics and the problem count in the status text alone.
            if (e.workspace_client) e.workspace_client->store_diagnostics(ev.uri, ev.diagnostics);
            store_problems(e, ev.uri, ev.diagnostics);
            changed = true;
          } else if constexpr (std::is_same_v<T, lsp::event::ServerReady>) {
            s.status_text = "LSP 服务器就绪: " + ev.language_id;
            changed = true;
          } else if constexpr (std::is_same_v<T, lsp::event::ServerExited>) {
            server_exited(s, ev, e.workspace_runtime.get(), e.workspace_client);
            changed = true;
          } else if constexpr (std::is_same_v<T, lsp::event::LogMessage>) {
            // Leaves changed as it is: a batch of nothing but log lines pushes no damage.
            KLOG_DEBUG(kLogTarget, "LSP: " + ev.message);
          }
        },
        *event);
  }
  if (changed) push_language_damage(s);
}

void drop_language_results(EditorState& s) {
  EditorLspState& e = s.lsp_editor;
  e.diagnostics.clear();
  e.problems_by_path.clear();
  e.completion.items.clear();
  e.completion.selected = 0;
  e.completion.shown = false;
  // Shutdown needs both the client and its runtime. Neither pointer is reset here; the flag below
  // is what marks the servers as stopped, and it is cleared even when there was nothing to shut
  // down.
  if (e.workspace_client && e.workspace_runtime) lsp::spawn_shutdown(*e.workspace_runtime, e.workspace_client);
  e.workspace_servers_running = false;
  push_language_damage(s);
}

}  // namespace kelvra

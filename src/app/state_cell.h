#pragma once
// The shared cell that holds one window's EditorState: a reference count and
// a borrow flag in front of the value. The window's user data holds one
// reference, the thread's current-state slot another; a handler borrows the
// state for the length of its work. Window thread only: the count and the flag
// are plain integers, guarding against re-entry from a modal loop, not against
// other threads (workers never see the cell).
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "app/editor_state.h"
#include "platform/win/messages.h"

namespace kelvra {

// A message kept for later: it found the state borrowed.
struct WindowMessage {
  platform::win::Hwnd hwnd = platform::win::Hwnd::None;
  platform::win::UINT msg = 0;
  platform::win::WPARAM wparam = 0;
  platform::win::LPARAM lparam = 0;
};

struct StateCell {
  std::int64_t borrow = 0;  // 0 free, -1 held exclusively, n > 0 held by n readers
  std::uint64_t refs = 1;
  std::unique_ptr<EditorState> state;
  // Messages that found the state borrowed, in arrival order, per window. They
  // are posted again when the borrow ends; whatever is left when the cell goes
  // is handed to `drop_deferred` so that the records they carry are freed.
  std::vector<WindowMessage> deferred;
  void (*drop_deferred)(const WindowMessage&) = nullptr;
};

// A counted reference to a cell. The last one to go tears the state down
// (release_editor_state).
class StateRef {
 public:
  StateRef() = default;
  explicit StateRef(StateCell* adopt) : cell_(adopt) {}  // takes over one reference
  StateRef(const StateRef& o);
  StateRef(StateRef&& o) noexcept : cell_(std::exchange(o.cell_, nullptr)) {}
  StateRef& operator=(StateRef o) noexcept {
    std::swap(cell_, o.cell_);
    return *this;
  }
  ~StateRef();

  StateCell* get() const { return cell_; }
  explicit operator bool() const { return cell_ != nullptr; }
  // Gives the reference up without releasing it (the window's user data).
  StateCell* release() { return std::exchange(cell_, nullptr); }
  // A new reference to a cell someone else keeps alive.
  static StateRef share(StateCell* cell);

 private:
  StateCell* cell_ = nullptr;
};

// A new cell with one reference and a free borrow flag.
StateRef make_state_cell(std::unique_ptr<EditorState> state);

// Tears the state down member by member and frees the cell; called by the
// holder whose release brought the count to 0.
void release_editor_state(StateCell* cell);

// Exclusive access for one handler. Keeps the cell alive while held; when the
// borrow ends, messages that were kept for later are posted again.
class StateBorrow {
 public:
  // None when the state is already borrowed (a modal loop inside a handler).
  static std::optional<StateBorrow> take(StateCell* cell);
  StateBorrow(StateBorrow&& o) noexcept : ref_(std::move(o.ref_)) {}
  StateBorrow(const StateBorrow&) = delete;
  StateBorrow& operator=(const StateBorrow&) = delete;
  ~StateBorrow();

  EditorState& state() const { return *ref_.get()->state; }
  EditorState* operator->() const { return ref_.get()->state.get(); }
  StateCell* cell() const { return ref_.get(); }
  // Ends the borrow now (before a modal dialog).
  void end();

 private:
  explicit StateBorrow(StateRef ref) : ref_(std::move(ref)) {}
  StateRef ref_;
};

bool state_borrowed(const StateCell* cell);

// ---- the thread's current-state slot ----

// Makes `ref` the thread's current state, releasing the one held before.
// Fatal once the thread's slot has been destroyed.
void set_current_state(StateRef ref);
// Another reference to the current state; empty when there is none or the
// slot itself is busy.
StateRef current_state();
// Empties the slot when it holds `cell` (a window going away).
void clear_current_state_if(const StateCell* cell);

// The cell behind a window's user data, or null.
StateCell* window_state_cell(platform::win::Hwnd hwnd);

}  // namespace kelvra

#include "app/state_cell.h"

#include "app/session_keep.h"
#include "app/teardown.h"
#include "base/panic.h"
#include "platform/win/window.h"

namespace kelvra {

namespace win = platform::win;

StateRef::StateRef(const StateRef& o) : cell_(o.cell_) {
  if (cell_) ++cell_->refs;
}

StateRef::~StateRef() {
  if (!cell_) return;
  if (--cell_->refs == 0) release_editor_state(cell_);
}

StateRef StateRef::share(StateCell* cell) {
  if (cell) ++cell->refs;
  return StateRef(cell);
}

StateRef make_state_cell(std::unique_ptr<EditorState> state) {
  auto* cell = new StateCell;
  cell->state = std::move(state);
  return StateRef(cell);
}

void release_editor_state(StateCell* cell) {
  if (!cell) return;
  // Records of messages that never got their turn are freed here, once.
  std::vector<WindowMessage> left = std::move(cell->deferred);
  for (const WindowMessage& m : left)
    if (cell->drop_deferred) cell->drop_deferred(m);
  if (cell->state) {
    forget_unsaved_texts(*cell->state);
    teardown_editor_state(*cell->state);
  }
  delete cell;
}

std::optional<StateBorrow> StateBorrow::take(StateCell* cell) {
  if (!cell || cell->borrow != 0) return std::nullopt;
  cell->borrow = -1;
  return StateBorrow(StateRef::share(cell));
}

void StateBorrow::end() {
  StateCell* cell = ref_.get();
  if (!cell) return;
  // Every change to the state happens under a borrow: what the session end
  // must keep is noted as it is let go.
  if (cell->state) note_unsaved_texts(*cell->state);
  cell->borrow = 0;
  // What waited for this borrow runs next, in the order it arrived; a message
  // whose window is gone stays for the cell's release to free.
  std::vector<WindowMessage> waiting = std::move(cell->deferred);
  cell->deferred.clear();
  for (const WindowMessage& m : waiting)
    if (!win::post_message(m.hwnd, m.msg, m.wparam, m.lparam)) cell->deferred.push_back(m);
  ref_ = StateRef();
}

StateBorrow::~StateBorrow() { end(); }

bool state_borrowed(const StateCell* cell) { return cell && cell->borrow != 0; }

// ---- current-state slot ----

namespace {

enum class SlotLife : std::uint8_t { Uninit, Live, Destroyed };

struct CurrentSlot {
  std::int64_t borrow = 0;
  StateRef ref;
  SlotLife life = SlotLife::Uninit;

  ~CurrentSlot() {
    life = SlotLife::Destroyed;
    StateRef gone = std::move(ref);
  }
};

thread_local CurrentSlot t_slot;

CurrentSlot& live_slot() {
  if (t_slot.life == SlotLife::Uninit) t_slot.life = SlotLife::Live;
  return t_slot;
}

}  // namespace

void set_current_state(StateRef ref) {
  if (t_slot.life == SlotLife::Destroyed) {
    ref = StateRef();
    panic("set_current_state: 当前线程的状态槽已销毁");
  }
  CurrentSlot& slot = live_slot();
  if (slot.borrow != 0) panic("set_current_state: 状态槽正被占用");
  if (slot.ref.get() == ref.get()) return;  // already current: the new reference just goes
  slot.borrow = -1;
  // The old reference goes first, after the new one is safe in a local, so a
  // teardown it triggers sees an empty slot.
  StateRef old = std::exchange(slot.ref, std::move(ref));
  slot.borrow = 0;
  old = StateRef();
}

StateRef current_state() {
  if (t_slot.life != SlotLife::Live || t_slot.borrow < 0) return {};
  return t_slot.ref;
}

void clear_current_state_if(const StateCell* cell) {
  if (t_slot.life != SlotLife::Live || t_slot.ref.get() != cell || cell == nullptr) return;
  StateRef old = std::move(t_slot.ref);
  t_slot.ref = StateRef();
}

StateCell* window_state_cell(win::Hwnd hwnd) {
  return reinterpret_cast<StateCell*>(win::get_window_user_data(hwnd));
}

}  // namespace kelvra

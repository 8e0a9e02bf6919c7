/*
 * Builds the starting state of a document, with its undo limit set, and of a caret list.
 */
#include "app/editor/document.h"

namespace kelvra {

DocumentState new_document_state() {
  DocumentState d;
  d.history.depth_limit = kDocumentHistoryDepth;
  return d;
}

CaretSet new_cursor_set() {
  CaretSet set;
  set.carets.push_back(TextPosition{0, 0});
  set.selections.push_back(std::nullopt);
  set.primary = 0;
  return set;
}

}  // namespace kelvra

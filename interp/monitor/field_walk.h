// The walk of an editor over its fields, common to every editor of the
// monitor: after a field STATUS decides. 1 (CANCEL) goes back one field,
// and CANCEL on the first field ends the editor; 2 (ESCAPE) ends it; 0 goes
// on to the next field, and the editor ends after the last. A field said
// to be stored when accepted is stored only when STATUS is 0.
#pragma once

#include "interp/core/machine.h"

namespace interp::monitor {

enum class Step { kNext, kBack, kEnd };

inline Step after_field() {
  switch (core::page().status) {
    case 1:
      return Step::kBack;
    case 2:
      return Step::kEnd;
    default:
      return Step::kNext;
  }
}

inline bool accepted() { return core::page().status == 0; }

// What a field did: edited (STATUS then decides the walk), passed over
// (the walk goes on in its direction) or the walk ends.
enum class Field { kEdited, kPassed, kStop };

// Walks fields 0 .. count-1.
template <typename Fn>
void walk_fields(int count, Fn field) {
  int i = 0;
  int direction = 1;
  while (i >= 0 && i < count) {
    switch (field(i)) {
      case Field::kPassed:
        i += direction;
        continue;
      case Field::kStop:
        return;
      case Field::kEdited:
        break;
    }
    switch (after_field()) {
      case Step::kBack:
        direction = -1;
        break;
      case Step::kEnd:
        return;
      case Step::kNext:
        direction = 1;
        break;
    }
    i += direction;
  }
}

}  // namespace interp::monitor

// The screen dialogue of areafix: the area question on the mask
// "AREAFIXM", pass 1 (index entries whose host file is missing get an empty
// one), pass 2 (host files the index does not know are offered for
// deletion, adoption or to be left), and the final screen.
#pragma once

namespace areafix {

// Runs dialogues (one area each, another after ^X on the final screen)
// until Enter on the final screen or ESC in any question. The toolkit must
// be started and the process logged on; the area and its index channel are
// closed again when it returns.
void run_dialogue();

}  // namespace areafix

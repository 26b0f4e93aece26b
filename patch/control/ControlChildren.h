#pragma once

// The control children of the top-level patcher under the class names the patch gives them.
// Children that share one code are one class; where instances differ only in data (a delay, a
// name) the top level constructs them with it.

#include "control/DelayedMute.h"
#include "control/LayoutEditors.h"
#include "control/LayoutRotation.h"
#include "control/OutputFader.h"
#include "control/SwitchSequencer.h"

namespace PRT::patch {

// "p_obj-109" of the top level: 1 ms, the room model's mute word. As a child of the top level it
// reports its teardown like its siblings.
class PRTSubpatcher_12553 final : public DelayedMute {
public:
    PRTSubpatcher_12553() : DelayedMute(1.0) {}
    ~PRTSubpatcher_12553() override { reportPatcherDestroyed(kName); }
};
using PRTSubpatcher_12483 = DelayedMute; // "p_obj-109" inside "EXT", 500 ms (its five stages)
using PRTSubpatcher_12556 = OutputFader;     // "xfade[2]"
using PRTSubpatcher_12559 = LayoutRotation;  // "matrixrot"
using PRTSubpatcher_12560 = LayoutJoin;      // "add"
using PRTSubpatcher_12561 = SwitchSequencer; // "xfade[1]": "Mode"
using PRTSubpatcher_12562 = OutputPairDrop;  // "remove"
using PRTSubpatcher_12563 = OutputPairList;  // "routing"
using PRTSubpatcher_12564 = SwitchSequencer; // "xfade": "Contour"

} // namespace PRT::patch

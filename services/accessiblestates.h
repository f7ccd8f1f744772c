#pragma once

// States a screen reader needs that Qt Quick of this version does not tell it: a control that is
// disabled, and a tree row that can be opened (an item that declares `accessibleExpandable`,
// with `accessibleExpanded` for whether it is open). Each such item's own accessible object is
// kept and asked for everything else. The program lists only the windows that show.
namespace accessiblestates {

// Once, before any window: the factory installed last is asked first, and Qt Quick installs its
// own as its library loads.
void install();

} // namespace accessiblestates

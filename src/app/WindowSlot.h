#pragma once
// Which of the copies of the tool that run at once for this user this one
// is: 0 for the first. Each copy holds the first free slot (a lock file
// beside the settings file) for as long as it runs, so that a second window
// opens a step away from the first rather than exactly on top of it; a
// copy that ended, however it ended, frees its slot.

namespace WindowSlot {

int take();

} // namespace WindowSlot

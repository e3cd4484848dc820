// Interrupts from the user or the system: POSIX SIGINT, SIGTERM and
// SIGHUP; Windows Ctrl-C, Ctrl-Break, a closed console window, a log-off
// and a shutdown. None ends the run where it stands: each only sets a
// flag that the run looks at between its steps, so that a clip is never
// parted from its THM file and no partial file stays behind. A write to
// a closed pipe (POSIX SIGPIPE) just fails.
#pragma once

// Installs the handlers. Call once, first thing.
void interrupt_setup();

// True once an interrupt has arrived.
bool interrupted();

// The run has nothing left to finish: from now on an interrupt ends the
// process at once with status 0 (while it waits for Enter, say). Check
// interrupted() after this call for one that came before it.
void interrupt_ends_process();

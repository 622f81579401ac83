// Ctrl-C (SIGINT), SIGTERM and SIGHUP (the terminal closed) as a request to stop: a tool
// finishes what it holds (a running capture, a file being written) and then ends as the signal
// would have ended it, so that the shell that started it sees the interruption.
#pragma once

namespace tools {

// From now on the first SIGINT, SIGTERM or SIGHUP only sets what interrupted() answers; a second
// one ends the process as usual. A signal ignored when the tool started stays ignored.
void catch_interrupts();
// The signal that asked the tool to stop; 0 while none did.
int interrupted();
// After a signal asked to stop: ends the process by that signal, its default action restored.
// Returns when none did.
void end_if_interrupted();

}  // namespace tools

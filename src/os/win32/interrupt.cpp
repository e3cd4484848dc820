#include "interrupt.h"

#include <windows.h>

static volatile LONG requested = 0;
static volatile LONG finished = 0;

// Runs on a thread of its own that the system starts for each event.
static BOOL WINAPI on_console_event(DWORD event) {
  if (InterlockedCompareExchange(&finished, 0, 0))
    ExitProcess(0);
  InterlockedExchange(&requested, 1);
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return TRUE;  // handled: the run ends itself at its next step
    default:
      // Closed window, log-off, shutdown: the system ends the process as
      // soon as this returns, so it never does. The run ends the process
      // when it has finished, before the system's own time-out.
      Sleep(INFINITE);
      return TRUE;
  }
}

void interrupt_setup() {
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool interrupted() {
  return InterlockedCompareExchange(&requested, 0, 0) != 0;
}

void interrupt_ends_process() {
  InterlockedExchange(&finished, 1);
}

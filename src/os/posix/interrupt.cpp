#include "interrupt.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

static volatile sig_atomic_t requested = 0;
static volatile sig_atomic_t finished = 0;

static void on_interrupt(int) {
  if (finished)
    _exit(0);
  requested = 1;
}

void interrupt_setup() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  // Restarted, so that no call of a move fails half-way for an interrupt
  // (FUSE file systems give up a request a signal breaks into).
  action.sa_flags = SA_RESTART;
  static const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (int sig : signals)
    sigaddset(&action.sa_mask, sig);
  for (int sig : signals)
    sigaction(sig, &action, NULL);
  // A reader that went away makes writes fail with EPIPE; the run goes on.
  signal(SIGPIPE, SIG_IGN);
}

bool interrupted() {
  return requested != 0;
}

void interrupt_ends_process() {
  finished = 1;
}

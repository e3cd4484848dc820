#include "transfer_run.h"

// Arguments are ignored: the tool only ever does its one job.
int main() {
  return transfer_run();
}

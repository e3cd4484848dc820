// The tool's whole job, in one pass.
#pragma once

// Files every .mp4 of the current folder into the video folder under the
// next free clip numbers, moves each clip's THM file along, reports each
// clip on the console, removes the list file and waits for a key. Returns
// the exit status, which is always 0.
int transfer_run();

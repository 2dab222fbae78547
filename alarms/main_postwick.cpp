// postwick: POSTWICK's installation (or one-time check) on a fresh simulated PC.
#include "alarms/host_run.h"

int main(int argc, char** argv) { return alarms::host_main("postwick", argc - 1, argv + 1); }

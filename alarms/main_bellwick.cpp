// bellwick: BELLWICK's installation on a fresh simulated PC.
#include "alarms/host_run.h"

int main(int argc, char** argv) { return alarms::host_main("bellwick", argc - 1, argv + 1); }

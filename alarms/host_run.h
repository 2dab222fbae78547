// Runs one alarm program's installation in a fresh simulated PC for the
// host command-line programs bellwick and postwick.
#ifndef QRV_ALARMS_HOST_RUN_H
#define QRV_ALARMS_HOST_RUN_H

namespace alarms {

// argv after the program name: host options first ("--help",
// "--drive X=DIR", "--mode N", "--time HH:MM", "--"), then the words of the
// DOS command line. Prints what the program printed under DOS and answers
// its exit code (2 for a wrong host option).
int host_main(const char* program, int argc, char** argv);

}  // namespace alarms

#endif

// dlpath - the path under which a database-file name is opened.
#include "engine/internal.h"

const char* dlpath(const char* name) { return name; }

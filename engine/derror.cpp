// derror - the engine's error record and its one table of error numbers.
//
// Every failing operation records its number once, at the place that knows
// why; derror() hands it out once.  A later error overwrites an earlier
// one: nothing queues.
#include "engine/internal.h"

namespace {

int err_number = 0;       // last number recorded; stays after derror()
bool err_pending = false; // set by derr_set, cleared by derror / derr_clear

struct errtext {
    int number;
    const char* text;
};

// In the order of the numbers; one entry per number the engine raises.
const errtext err_table[] = {
    {DE_NOHANDLEMEM, "no memory for a database handle"},
    {DE_OPEN, "file does not exist or cannot be opened"},
    {DE_NODICT, "the handle has no dictionary"},
    {DE_CREATE, "data or index file cannot be created"},
    {DE_MODE, "open mode is not r, u, a or w"},
    {DE_BADDICT, "bad dictionary"},
    {DE_KEYMEM, "no memory for key tables"},
    {DE_HANDLE, "not an open database handle"},
    {DE_NOKEY, "no record with this key"},
    {DE_NOREAD, "file not open for reading"},
    {DE_EOF, "no further record"},
    {DE_FULL, "hashed file full"},
    {DE_NOWRITE, "file not open for writing"},
    {DE_NOCURRENT, "no current record"},
    {DE_PRIMARY, "update would change the primary key"},
    {DE_INACTIVE, "record is not active"},
    {DE_RANGE, "record number out of range"},
    {DE_SHORTIO, "short read or write of a record"},
    {DE_LISTMEM, "no memory for a field list"},
    {DE_IXWRITE, "new index file cannot be written"},
    {DE_NOFIELD, "field name not in the dictionary"},
    {DE_BUFMEM, "no memory for buffers"},
    {DE_INDEX0, "index 0 selected on a file that is not keyed"},
    {DE_INDEXNO, "index number out of range"},
    {DE_NOINDEX, "operation needs an index file"},
    {DE_IXCHANGE, "adding or removing an index entry failed"},
    {DE_NOPOS, "no current position"},
    {DE_DICTMODE, "dictionary open mode is not r"},
    {DE_DICTMEM, "no memory reading a dictionary, or name too long"},
    {DE_DICTREAD, "dictionary file ends early or cannot be read"},
    {DE_NODBASE, "DBASE is not set"},
    {DE_NOLOCATION, "file not in the file-location list"},
    {DE_LOGOPEN, "another log file is already open"},
    {DE_LOGWRITE, "writing to the log failed"},
    {DE_LOGSEEK, "positioning in the log failed"},
    {DE_NODATABASE, "database not in the database directory"},
    {DE_DBNAME, "malformed database~file name"},
    {DE_LOCKWAIT, "another program held a lock past the lock-wait limit"},
};

}  // namespace

void derr_set(int number) {
    err_number = number;
    err_pending = true;
}

void derr_clear() { err_pending = false; }

int derr_pending() { return err_pending ? err_number : 0; }

int derror() {
    if (!err_pending) return 0;
    err_pending = false;
    return err_number;
}

const char* derrmsg(int number) {
    if (number == 0) return "";
    for (const errtext& e : err_table)
        if (e.number == number) return e.text;
    return "unknown engine error";
}

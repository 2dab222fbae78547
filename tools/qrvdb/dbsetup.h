// dbsetup.h - creating the engine's own two databases under the library
// home directory and adding records to them: the database directory
// ("dbase/dbase": name, directory, log path) and the file-location list
// ("dbase/lfile": database, file, location).  Used by qrvdb and the tests.
//
// Every function answers 0, or -1 with a one-line reason in dbsetup_error().
#ifndef TOOLS_QRVDB_DBSETUP_H
#define TOOLS_QRVDB_DBSETUP_H

// Makes <home>/dbase (and home, when missing) and the two databases in it, empty:
// dictionaries, data and index files.  Refused (-1) when a file of either
// database exists already, so that no record is thrown away.
// home: nullptr for torvadir().
int dbsetup_create(const char* home);

// Adds a database, or replaces the record of one with the same name.
// name < 32 characters, dir < 45, log < 71 (nullptr or "": no log).
int dbsetup_add_db(const char* home, const char* name, const char* dir, const char* log);

// Adds a file location, or replaces the one of the same database and file.
// db and file < 32 characters, location < 72.
int dbsetup_add_file(const char* home, const char* db, const char* file, const char* location);

// Calls fn for every record of the database directory / the location list
// in physical order with its fields; answers the count, or -1.
typedef void (*dbsetup_db_fn)(const char* name, const char* dir, const char* log, void* user);
typedef void (*dbsetup_file_fn)(const char* db, const char* file, const char* location, void* user);
int dbsetup_list_dbs(const char* home, dbsetup_db_fn fn, void* user);
int dbsetup_list_files(const char* home, dbsetup_file_fn fn, void* user);

const char* dbsetup_error();

#endif

// dfindni.cpp - the next record in current-index order, from the index cursor.
#include "engine/btree.h"

int32_t dfindni(void* buffer, dbfile* db) { return ix_step_find(buffer, db, IX_NEXT); }

#pragma once
// The check of the writer's queue on the library's write connection (used by db.cpp).
#include "db/db.h"

namespace glyphbarn_lib::db {

// From now on `connection` refuses every statement that writes the library file (a row, the
// schema, the header's version numbers) while the calling thread runs no body of the writer's
// queue: preparing it fails with SQLITE_AUTH and notes what it would have written. Reads,
// transactions, the connection's own settings and its temporary tables stay open to every thread.
void refuse_writes_outside_queue(Connection& connection);

// Before a call that prepares statements: forgets what an earlier refusal noted.
void clear_refused_write();

// After a call failed with `rc`: a write refused outside the queue throws std::logic_error
// ("writing the library's <table> outside the library writer's queue"), as every write site
// outside the queue does; any other failure is left to the caller.
void throw_if_refused(int rc);

}  // namespace glyphbarn_lib::db

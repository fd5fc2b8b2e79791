/* The SQLite side of the notes benchmark (a native Linux program over Debian's
 * libsqlite3): the same notes, one row per note in one table, a transaction per
 * added and per deleted note, then VACUUM.
 *
 *   notes_sqlite DB TEXTS COUNT os|disk
 *
 * os:   journal_mode=WAL, synchronous=OFF: a commit is written to the WAL before
 *       it returns but not synced: it survives a killed process, not a power loss.
 * disk: journal_mode=WAL, synchronous=FULL: every commit is synced.
 * rollback: journal_mode=DELETE, synchronous=FULL: SQLite's default journal, every
 *       commit synced (the same durability as disk, more syncs per commit).
 * Prints "key=value" figures; exit code 1 on any failure (with the reason). */
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static void die(sqlite3* db, const char* what) {
    fprintf(stderr, "notes_sqlite: %s: %s\n", what, db ? sqlite3_errmsg(db) : "failed");
    exit(1);
}

static long long file_bytes(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 ? (long long)st.st_size : 0;
}

static long long db_bytes(const char* db) {
    char side[4096];
    snprintf(side, sizeof side, "%s-wal", db);
    return file_bytes(db) + file_bytes(side);
}

int main(int argc, char** argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: notes_sqlite DB TEXTS COUNT os|disk|rollback\n");
        return 2;
    }
    const char* path = argv[1];
    const int count = atoi(argv[3]);
    const int rollback = strcmp(argv[4], "rollback") == 0;
    const int disk = rollback || strcmp(argv[4], "disk") == 0;
    FILE* in = fopen(argv[2], "rb");
    if (!in) die(NULL, "cannot read the texts");
    char** texts = calloc((size_t)count, sizeof *texts);
    char line[8192];
    for (int i = 0; i < count; ++i) {
        if (!fgets(line, sizeof line, in)) die(NULL, "too few texts");
        line[strcspn(line, "\n")] = 0;
        texts[i] = strdup(line);
    }
    fclose(in);

    sqlite3* db;
    remove(path);
    if (sqlite3_open(path, &db) != SQLITE_OK) die(db, "open");
    char* error = NULL;
    const char* setup = rollback ? "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"
                        : disk   ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                                 : "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;";
    if (sqlite3_exec(db, setup, NULL, NULL, &error) != SQLITE_OK) die(db, "pragma");
    if (sqlite3_exec(db,
                     "CREATE TABLE notes (id INTEGER PRIMARY KEY, flags INTEGER, machine INTEGER, type INTEGER,"
                     " created INTEGER, modified INTEGER, colour INTEGER, data TEXT)",
                     NULL, NULL, &error) != SQLITE_OK)
        die(db, "create");

    /* Adding: one autocommit INSERT (one transaction) per note. */
    sqlite3_stmt* insert;
    if (sqlite3_prepare_v2(db, "INSERT INTO notes VALUES (?, 1, 0, 1, ?, ?, 16777215, ?)", -1, &insert, NULL))
        die(db, "prepare insert");
    double start = now();
    for (int i = 0; i < count; ++i) {
        const long long t = (long long)time(NULL) * 10000000LL + 116444736000000000LL;
        sqlite3_bind_int(insert, 1, i);
        sqlite3_bind_int64(insert, 2, t);
        sqlite3_bind_int64(insert, 3, t);
        sqlite3_bind_text(insert, 4, texts[i], -1, SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) die(db, "insert");
        sqlite3_reset(insert);
    }
    const double add_s = now() - start;
    sqlite3_finalize(insert);
    /* Its size as it rests: the WAL folded into the database (not timed). */
    if (sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE);", NULL, NULL, &error) != SQLITE_OK) die(db, "checkpoint");
    const long long bytes_added = db_bytes(path);
    sqlite3_close(db);

    /* Listing: a fresh connection reads every note. */
    start = now();
    if (sqlite3_open(path, &db) != SQLITE_OK) die(db, "reopen");
    sqlite3_exec(db, disk ? "PRAGMA synchronous=FULL;" : "PRAGMA synchronous=OFF;", NULL, NULL, NULL);
    sqlite3_stmt* select;
    if (sqlite3_prepare_v2(db, "SELECT id, type, created, modified, colour, data FROM notes ORDER BY id", -1, &select,
                           NULL))
        die(db, "prepare select");
    long long listed = 0, chars = 0;
    int rc;
    while ((rc = sqlite3_step(select)) == SQLITE_ROW) {
        ++listed;
        chars += sqlite3_column_bytes(select, 5);
        if (!sqlite3_column_text(select, 5)) die(db, "read");
    }
    if (rc != SQLITE_DONE) die(db, "select");
    sqlite3_finalize(select);
    const double list_s = now() - start;

    /* Deleting every second note, a transaction each, then compacting. */
    sqlite3_stmt* del;
    if (sqlite3_prepare_v2(db, "DELETE FROM notes WHERE id = ?", -1, &del, NULL)) die(db, "prepare delete");
    start = now();
    for (int i = 0; i < count; i += 2) {
        sqlite3_bind_int(del, 1, i);
        if (sqlite3_step(del) != SQLITE_DONE || sqlite3_changes(db) != 1) die(db, "delete");
        sqlite3_reset(del);
    }
    const double delete_s = now() - start;
    sqlite3_finalize(del);
    start = now();
    if (sqlite3_exec(db, "VACUUM; PRAGMA wal_checkpoint(TRUNCATE);", NULL, NULL, &error) != SQLITE_OK)
        die(db, "vacuum");
    const double compact_s = now() - start;
    sqlite3_stmt* left;
    long long remaining = -1;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM notes", -1, &left, NULL) == SQLITE_OK &&
        sqlite3_step(left) == SQLITE_ROW)
        remaining = sqlite3_column_int64(left, 0);
    sqlite3_finalize(left);
    sqlite3_close(db);
    const long long bytes_compacted = db_bytes(path);
    printf("notes=%d add_seconds=%.6f list_seconds=%.6f delete_seconds=%.6f compact_seconds=%.6f listed=%lld "
           "remaining=%lld text_bytes=%lld bytes_added=%lld bytes_compacted=%lld\n",
           count, add_s, list_s, delete_s, compact_s, listed, remaining, chars, bytes_added, bytes_compacted);
    return 0;
}

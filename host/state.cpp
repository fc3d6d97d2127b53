// The host layer's state store (state.h), in SQLite.
//
// Schema (PRAGMA user_version 2):
//   items(id, name) -> size, position, duration, played, play_count, last_played_ms, finished, folder, link
//     `folder` is the resume key of the folder the item was last recorded in; `link` ties the records of one
//     file reached under several identifiers (a folder moved, or reached another way): a record made by
//     matching name and size takes the link of the record it was matched to, and a write to one of them
//     is a write to all. `finished` is set while the current play-through has been counted as played, so
//     that writes past the 90 % point count it once.
//   folders(resume_key) -> backend, path, last_played_ms, next_up
//   items_by_folder covers what a lookup reads of a folder's items, so that the records of the folder
//     being looked up come in one scan of the index, however many they are, in the order of their names
//     (close to the order in which a lookup asks for them, the presented order).
//   name_filter: one row, a bit set of 2^21 bits; the two bits of every recorded name's hash (name_hash)
//     are set (never cleared but by forgetting everything). A lookup reads it once and asks the database only
//     about names whose bits are both set: most items of a large folder were never played.
#include "state.h"

#include <sqlite3.h>
#include <tarvek.h>
#include <yyjson.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <cstdint>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvek_cli {

std::ptrdiff_t next_up(const std::vector<ItemState> &presented) {
    std::ptrdiff_t last = -1;
    for (std::size_t i = 0; i < presented.size(); ++i) {
        if (presented[i].last_played_ms > 0 &&
            (last < 0 || presented[i].last_played_ms > presented[static_cast<std::size_t>(last)].last_played_ms)) {
            last = static_cast<std::ptrdiff_t>(i);
        }
    }
    if (last < 0) return -1;
    if (presented[static_cast<std::size_t>(last)].position > 0) return last;
    for (std::size_t i = static_cast<std::size_t>(last) + 1; i < presented.size(); ++i) {
        if (!presented[i].played) return static_cast<std::ptrdiff_t>(i);
    }
    for (std::size_t i = 0; i < presented.size(); ++i) {
        if (!presented[i].played) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

namespace {

constexpr int SCHEMA_VERSION = 2;
// The version of the document of export and import, which is not the schema's: the document of every
// schema so far is the same.
constexpr int DOCUMENT_VERSION = 1;
constexpr int BUSY_TIMEOUT_MS = 5000;
constexpr std::uint32_t FILTER_BITS = 1u << 21;
// The rules' bounds as whole percentages, compared as position * 100 against duration * percent: with
// no fraction such as 0.05 (which has no exact binary form) in the product, 50 s of 1000 s is 5 % on
// every platform, x87's wider intermediate results included.
constexpr double NO_RESUME_BELOW_PERCENT = 5;
constexpr double PLAYED_ABOVE_PERCENT = 90;

// A name's hash: eight bytes at a time (read as a little-endian number, the last ones padded with
// zeros), each word mixed in by a multiplication, the length too, the result finished as splitmix64
// does. It places a name's two bits in the name filter (its low 32 bits and its high 32 bits, each
// modulo FILTER_BITS), so stored data depends on it: it never changes, and it is the same on every
// platform. A lookup's table of a folder's records uses it too.
std::uint64_t name_hash(std::string_view name) {
    const auto *p = reinterpret_cast<const unsigned char *>(name.data());
    std::size_t n = name.size();
    std::uint64_t hash = 0x9e3779b97f4a7c15ull ^ n;
    auto mix = [&hash](std::uint64_t word) {
        hash = (hash ^ word) * 0xbf58476d1ce4e5b9ull;
        hash ^= hash >> 31;
    };
    auto load = [](const unsigned char *bytes, std::size_t count) {
        std::uint64_t word = 0;
        for (std::size_t k = 0; k < count; ++k) word |= static_cast<std::uint64_t>(bytes[k]) << (8 * k);
        return word;
    };
    for (; n >= 8; p += 8, n -= 8) mix(load(p, 8));
    if (n > 0) mix(load(p, n));
    hash ^= hash >> 30;
    hash *= 0xbf58476d1ce4e5b9ull;
    hash ^= hash >> 27;
    hash *= 0x94d049bb133111ebull;
    return hash ^ (hash >> 31);
}

void filter_bits(std::uint64_t hash, std::uint32_t &a, std::uint32_t &b) {
    a = static_cast<std::uint32_t>(hash) & (FILTER_BITS - 1);
    b = static_cast<std::uint32_t>(hash >> 32) & (FILTER_BITS - 1);
}

void set_bit(unsigned char *bits, std::uint32_t bit) { bits[bit >> 3] = static_cast<unsigned char>(bits[bit >> 3] | (1u << (bit & 7))); }

bool has_bit(const unsigned char *bits, std::uint32_t bit) { return (bits[bit >> 3] >> (bit & 7)) & 1; }

// Version 1: the schema as first made.
const char *const SCHEMA_1 = R"sql(
CREATE TABLE items (
    id TEXT NOT NULL,
    name TEXT NOT NULL,
    size INTEGER NOT NULL DEFAULT -1,
    position REAL NOT NULL DEFAULT 0,
    duration REAL NOT NULL DEFAULT 0,
    played INTEGER NOT NULL DEFAULT 0,
    play_count INTEGER NOT NULL DEFAULT 0,
    last_played_ms INTEGER NOT NULL DEFAULT 0,
    finished INTEGER NOT NULL DEFAULT 0,
    folder TEXT NOT NULL DEFAULT '',
    link TEXT NOT NULL,
    PRIMARY KEY (id, name)
) WITHOUT ROWID;
CREATE INDEX items_by_name_size ON items (name, size);
CREATE INDEX items_by_folder ON items (folder);
CREATE TABLE folders (
    resume_key TEXT PRIMARY KEY NOT NULL,
    backend TEXT NOT NULL,
    path TEXT NOT NULL,
    last_played_ms INTEGER NOT NULL DEFAULT 0,
    next_up TEXT NOT NULL DEFAULT ''
) WITHOUT ROWID;
CREATE INDEX folders_by_place ON folders (backend, path);
CREATE INDEX folders_by_time ON folders (last_played_ms);
CREATE TABLE name_filter (
    only INTEGER PRIMARY KEY CHECK (only = 1),
    bits BLOB NOT NULL
);
)sql";

// One statement, finalized on every way out.
class Statement {
public:
    Statement(sqlite3 *db, const char *sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool ok() const { return rc_ == SQLITE_OK; }
    int rc() const { return rc_; }
    sqlite3_stmt *get() const { return stmt_; }

    void text(int index, std::string_view value) {
        sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    }
    void integer(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
    void real(int index, double value) { sqlite3_bind_double(stmt_, index, value); }
    int step() { return rc_ = sqlite3_step(stmt_); }
    void reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    std::string column_text(int column) const {
        const unsigned char *value = sqlite3_column_text(stmt_, column);
        return value ? std::string(reinterpret_cast<const char *>(value),
                                   static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                     : std::string();
    }
    std::int64_t column_integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    double column_real(int column) const { return sqlite3_column_double(stmt_, column); }

private:
    sqlite3_stmt *stmt_ = nullptr;
    int rc_;
};

// A stored item: its state, and what ties it to its folder and its other records.
struct Stored {
    ItemState state;
    bool finished = false;
    std::string folder;
    std::string link;
};

const char *const ITEM_COLUMNS = "position, duration, played, play_count, last_played_ms, finished, folder, link";

Stored read_stored(const Statement &statement, int first) {
    Stored stored;
    stored.state.known = true;
    stored.state.position = statement.column_real(first);
    stored.state.duration = statement.column_real(first + 1);
    stored.state.played = statement.column_integer(first + 2) != 0;
    stored.state.play_count = statement.column_integer(first + 3);
    stored.state.last_played_ms = statement.column_integer(first + 4);
    stored.finished = statement.column_integer(first + 5) != 0;
    stored.folder = statement.column_text(first + 6);
    stored.link = statement.column_text(first + 7);
    return stored;
}

std::string now_stamp() {
    std::time_t now = std::time(nullptr);
    struct tm parts {};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

bool exists(const std::string &path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// Makes the folder `dir` and those above it that are missing, each 0700.
bool make_folders(const std::string &dir, std::string &failed, int &error) {
    if (dir.empty()) return true;
    struct stat info;
    if (stat(dir.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return true;
        failed = dir;
        error = ENOTDIR;
        return false;
    }
    std::size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !make_folders(dir.substr(0, slash), failed, error)) return false;
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        failed = dir;
        error = errno;
        return false;
    }
    return true;
}

}  // namespace

struct StateStore::Database {
    sqlite3 *db = nullptr;
    std::string file;
    bool collector = false;  // tarvek_own_records made on this connection

    ~Database() { sqlite3_close(db); }

    std::string error(const char *what) const {
        return std::string(what) + " (" + file + "): " + (db ? sqlite3_errmsg(db) : "out of memory");
    }
    int exec(const char *sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

    // Runs `sql` in a write transaction begun at once; `body` returns false to roll back.
    template <typename Body>
    bool write(std::string &message, const char *what, Body body) {
        if (exec("BEGIN IMMEDIATE") != SQLITE_OK) {
            message = error(what);
            return false;
        }
        if (!body()) {
            if (message.empty()) message = error(what);
            exec("ROLLBACK");
            return false;
        }
        if (exec("COMMIT") != SQLITE_OK) {
            message = error(what);
            exec("ROLLBACK");
            return false;
        }
        return true;
    }

    // Sets the filter bits of `name`.
    bool mark_name(std::string_view name) {
        std::uint32_t bits[2];
        filter_bits(name_hash(name), bits[0], bits[1]);
        sqlite3_blob *blob = nullptr;
        if (sqlite3_blob_open(db, "main", "name_filter", "bits", 1, 1, &blob) != SQLITE_OK) {
            sqlite3_blob_close(blob);
            return false;
        }
        bool ok = true;
        for (std::uint32_t bit : bits) {
            unsigned char byte = 0;
            int offset = static_cast<int>(bit >> 3);
            ok = ok && sqlite3_blob_read(blob, &byte, 1, offset) == SQLITE_OK;
            byte = static_cast<unsigned char>(byte | (1u << (bit & 7)));
            ok = ok && sqlite3_blob_write(blob, &byte, 1, offset) == SQLITE_OK;
        }
        return sqlite3_blob_close(blob) == SQLITE_OK && ok;
    }

    bool clear_filter() {
        Statement clear(db, "UPDATE name_filter SET bits = zeroblob(?1) WHERE only = 1");
        clear.integer(1, FILTER_BITS / 8);
        return clear.ok() && clear.step() == SQLITE_DONE;
    }

    // The record of `item` by its identifier, or the one its name and size match; `matched` tells which.
    // False on a database error.
    bool find(const ItemKey &item, Stored &stored, bool &matched) {
        stored = Stored();
        matched = false;
        Statement by_id(db, (std::string("SELECT ") + ITEM_COLUMNS + " FROM items WHERE id = ?1 AND name = ?2").c_str());
        if (!by_id.ok()) return false;
        by_id.text(1, item.id);
        by_id.text(2, item.name);
        int rc = by_id.step();
        if (rc == SQLITE_ROW) {
            stored = read_stored(by_id, 0);
            return true;
        }
        if (rc != SQLITE_DONE) return false;
        if (item.size < 0) return true;
        Statement by_name(db, (std::string("SELECT ") + ITEM_COLUMNS +
                               " FROM items WHERE name = ?1 AND size = ?2 ORDER BY last_played_ms DESC")
                                  .c_str());
        if (!by_name.ok()) return false;
        return match(by_name, item, stored, matched);
    }

    // Matching by name and size with the statement `by_name` (prepared by find or lookup): one link
    // among the records found, and the newest of its records.
    static bool match(Statement &by_name, const ItemKey &item, Stored &stored, bool &matched) {
        by_name.reset();
        by_name.text(1, item.name);
        by_name.integer(2, item.size);
        int rc;
        bool first = true, one = true;
        Stored newest;
        while ((rc = by_name.step()) == SQLITE_ROW) {
            Stored candidate = read_stored(by_name, 0);
            if (first) {
                newest = std::move(candidate);
                first = false;
            } else if (candidate.link != newest.link) {
                one = false;
            }
        }
        if (rc != SQLITE_DONE) return false;
        if (!first && one) {
            stored = std::move(newest);
            matched = true;
        }
        return true;
    }

    bool insert(const ItemKey &item, const Stored &stored) {
        Statement insert(db,
                         "INSERT OR REPLACE INTO items (id, name, size, position, duration, played, play_count, "
                         "last_played_ms, finished, folder, link) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
        if (!insert.ok()) return false;
        insert.text(1, item.id);
        insert.text(2, item.name);
        insert.integer(3, item.size);
        insert.real(4, stored.state.position);
        insert.real(5, stored.state.duration);
        insert.integer(6, stored.state.played);
        insert.integer(7, stored.state.play_count);
        insert.integer(8, stored.state.last_played_ms);
        insert.integer(9, stored.finished);
        insert.text(10, stored.folder);
        insert.text(11, stored.link);
        return insert.step() == SQLITE_DONE && mark_name(item.name);
    }
};

StateStore::StateStore() = default;
StateStore::~StateStore() = default;

std::string StateStore::default_file() {
    const char *state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/tarvek/state.db";
    const char *home = std::getenv("HOME");
    if (home && home[0]) return std::string(home) + "/.local/state/tarvek/state.db";
    return std::string();
}

bool StateStore::is_open() const { return db_ != nullptr; }

namespace {

enum class Opened { OK, BROKEN, FAILED };

bool broken_code(int rc) {
    rc &= 0xff;
    return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT;
}

// Brings the database from `version` to SCHEMA_VERSION, one step per version, inside the caller's
// transaction. Each step is a function of its own; a later version adds one here.
bool migrate(sqlite3 *db, int version) {
    using Step = bool (*)(sqlite3 *);
    static const Step steps[] = {
        // 0 -> 1: a new database.
        [](sqlite3 *d) {
            if (sqlite3_exec(d, SCHEMA_1, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
            Statement filter(d, "INSERT INTO name_filter (only, bits) VALUES (1, zeroblob(?1))");
            filter.integer(1, FILTER_BITS / 8);
            return filter.ok() && filter.step() == SQLITE_DONE;
        },
        // 1 -> 2: a folder's records in its index by name: a lookup then reads them in about the order
        // in which it asks for them (the presented order), not all over its memory. The name filter's
        // bits placed by name_hash, which a lookup computes once for both the filter and the folder's
        // records, instead of FNV-1a (64 bits, over the name's bytes), computed byte by byte: the filter
        // is made again from the names recorded.
        [](sqlite3 *d) {
            if (sqlite3_exec(d,
                             "DROP INDEX items_by_folder; CREATE INDEX items_by_folder ON items "
                             "(folder, name, position, duration, played, play_count, last_played_ms);",
                             nullptr, nullptr, nullptr) != SQLITE_OK) {
                return false;
            }
            std::vector<unsigned char> bits(FILTER_BITS / 8);
            Statement names(d, "SELECT DISTINCT name FROM items");
            if (!names.ok()) return false;
            int rc;
            while ((rc = names.step()) == SQLITE_ROW) {
                const auto *name = reinterpret_cast<const char *>(sqlite3_column_text(names.get(), 0));
                std::uint32_t a, b;
                filter_bits(name_hash({name ? name : "", static_cast<std::size_t>(sqlite3_column_bytes(names.get(), 0))}),
                            a, b);
                set_bit(bits.data(), a);
                set_bit(bits.data(), b);
            }
            if (rc != SQLITE_DONE) return false;
            Statement filter(d, "UPDATE name_filter SET bits = ?1 WHERE only = 1");
            if (!filter.ok()) return false;
            sqlite3_bind_blob(filter.get(), 1, bits.data(), static_cast<int>(bits.size()), SQLITE_STATIC);
            return filter.step() == SQLITE_DONE && sqlite3_changes(d) == 1;
        },
    };
    static_assert(sizeof steps / sizeof steps[0] == SCHEMA_VERSION, "one step for every version");
    for (int v = version; v < SCHEMA_VERSION; ++v) {
        if (!steps[v](db)) return false;
    }
    return sqlite3_exec(db, ("PRAGMA user_version = " + std::to_string(SCHEMA_VERSION)).c_str(), nullptr, nullptr,
                        nullptr) == SQLITE_OK;
}

// Opens `file` into `db`: the connection's settings, then the schema made or brought up to date.
Opened open_database(const std::string &file, sqlite3 *&db, std::string &message) {
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    // The error of the last call that failed, kept before a statement's finalizing clears it.
    int code = rc;
    std::string text = db ? sqlite3_errmsg(db) : "out of memory";
    auto note = [&] {
        code = sqlite3_extended_errcode(db);
        text = sqlite3_errmsg(db);
        return false;
    };
    auto failed = [&]() -> Opened {
        if (code == SQLITE_OK) note();
        if (broken_code(code)) return Opened::BROKEN;
        message = "cannot open the state database " + file + ": " + text;
        return Opened::FAILED;
    };
    if (rc != SQLITE_OK) return failed();
    sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
    sqlite3_extended_result_codes(db, 1);
    // What the file holds is read before anything is written to it: another SQLite database where ours
    // should be is no state database, and one of a newer schema is left as it is.
    int version = -1;
    std::int64_t tables = 0;
    auto read_version = [&] {
        Statement read(db, "PRAGMA user_version");
        if (!read.ok() || read.step() != SQLITE_ROW) return note();
        version = static_cast<int>(read.column_integer(0));
        Statement count(db, "SELECT count(*) FROM sqlite_schema");
        if (!count.ok() || count.step() != SQLITE_ROW) return note();
        tables = count.column_integer(0);
        return true;
    };
    auto known = [&] {
        if (version > SCHEMA_VERSION) {
            message = "the state database " + file + " was made by a newer version of tarvek (schema " +
                      std::to_string(version) + ")";
            return Opened::FAILED;
        }
        return version <= 0 && tables > 0 ? Opened::BROKEN : Opened::OK;
    };
    if (!read_version()) return failed();
    if (Opened opened = known(); opened != Opened::OK) return opened;
    // WAL: readers never wait for a writer, and a process killed mid-write leaves the last commit.
    {
        Statement wal(db, "PRAGMA journal_mode = WAL");
        if (!wal.ok() || wal.step() != SQLITE_ROW) return note(), failed();
        if (wal.column_text(0) != "wal") {
            message = "cannot open the state database " + file + ": it cannot be written in WAL mode";
            return Opened::FAILED;
        }
    }
    if (sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return note(), failed();
    }
    auto rollback = [&](Opened opened) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return opened;
    };
    // Again in the write transaction: another process may have made the schema meanwhile.
    if (!read_version()) return rollback(failed());
    if (Opened opened = known(); opened != Opened::OK) return rollback(opened);
    if (version < SCHEMA_VERSION && !migrate(db, version)) return note(), rollback(failed());
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return note(), rollback(failed());
    return Opened::OK;
}

}  // namespace

bool StateStore::open(const std::string &file, std::string &notice, std::string &message) {
    db_.reset();
    notice.clear();
    message.clear();
    if (file.empty()) {
        message = "no state database: neither XDG_STATE_HOME nor HOME is set";
        return false;
    }
    std::size_t slash = file.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        std::string failed;
        int error = 0;
        if (!make_folders(file.substr(0, slash), failed, error)) {
            message = "cannot make the state folder " + failed + ": " + std::strerror(error);
            return false;
        }
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto database = std::make_unique<Database>();
        database->file = file;
        Opened opened = open_database(file, database->db, message);
        if (opened == Opened::OK) {
            db_ = std::move(database);
            return true;
        }
        database.reset();
        if (opened == Opened::FAILED || attempt == 1) {
            if (opened == Opened::BROKEN) message = "the state database " + file + " is damaged and cannot be replaced";
            return false;
        }
        // Not a state database, or a damaged one: kept aside with its journal files, and a new one made.
        std::string aside = file + ".broken-" + now_stamp();
        for (int n = 2; exists(aside); ++n) aside = file + ".broken-" + now_stamp() + "-" + std::to_string(n);
        if (std::rename(file.c_str(), aside.c_str()) != 0) {
            message = "the state database " + file + " is damaged and cannot be moved aside: " + std::strerror(errno);
            return false;
        }
        for (const char *suffix : {"-wal", "-shm"}) {
            if (exists(file + suffix)) std::rename((file + suffix).c_str(), (aside + suffix).c_str());
        }
        notice = "the state database " + file + " was not a state database or was damaged: kept as " + aside +
                 ", and a new one made";
    }
    return false;
}

namespace {

// A vector of keys as a source of items.
class KeyItems final : public ItemSource {
public:
    explicit KeyItems(const std::vector<ItemKey> &items) : items_(items) {}
    std::size_t count() const override { return items_.size(); }
    std::string_view name(std::size_t index) const override { return items_[index].name; }
    std::int64_t size(std::size_t index) const override { return items_[index].size; }
    std::string id(std::size_t index) const override { return items_[index].id; }

private:
    const std::vector<ItemKey> &items_;
};

// The records of the folder being looked up, found by name: their names in one block, an open-addressed
// table of their hashes, and the records of one name chained.
class OwnRecords {
public:
    static constexpr std::uint32_t NONE = UINT32_MAX;

    void add(std::string_view name, const ItemState &state, std::string id) {
        records_.push_back({name_hash(name), names_.size(), name.size(), NONE, state});
        names_.append(name.data(), name.size());
        if (!id.empty() || !ids_.empty()) {
            ids_.resize(records_.size());
            ids_.back() = std::move(id);
        }
    }

    void reserve(std::size_t count) { records_.reserve(count); }

    // Builds the table once every record was added.
    void index() {
        std::size_t size = 16;
        while (size < records_.size() * 2) size *= 2;
        mask_ = size - 1;
        slots_.assign(size, Slot{0, NONE});
        for (std::uint32_t r = 0; r < records_.size(); ++r) {
            const std::uint64_t hash = records_[r].hash;
            for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
                Slot &slot = slots_[at];
                if (slot.record == NONE) {
                    slot = Slot{static_cast<std::uint32_t>(hash >> 32), r};
                    break;
                }
                if (same(slot, hash, name_of(r))) {
                    records_[r].next = slot.record;
                    slot.record = r;
                    break;
                }
            }
        }
    }

    // The first record of `name`, whose name_hash is `hash`, or NONE.
    std::uint32_t find(std::string_view name, std::uint64_t hash) const {
        if (records_.empty()) return NONE;
        for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
            const Slot &slot = slots_[at];
            if (slot.record == NONE || same(slot, hash, name)) return slot.record;
        }
    }
    std::uint32_t next(std::uint32_t r) const { return records_[r].next; }
    const ItemState &state(std::uint32_t r) const { return records_[r].state; }
    const std::string &id(std::uint32_t r) const {
        static const std::string none;
        return r < ids_.size() ? ids_[r] : none;
    }

private:
    struct Record {
        std::uint64_t hash;
        std::size_t name_at, name_size;
        std::uint32_t next;
        ItemState state;
    };

    // A slot of the table: the high half of its record's hash, compared before the record is read.
    struct Slot {
        std::uint32_t hash_high;
        std::uint32_t record;
    };

    std::string_view name_of(std::uint32_t r) const { return {names_.data() + records_[r].name_at, records_[r].name_size}; }
    bool same(const Slot &slot, std::uint64_t hash, std::string_view name) const {
        return slot.hash_high == static_cast<std::uint32_t>(hash >> 32) && records_[slot.record].hash == hash &&
               name_of(slot.record) == name;
    }

    std::vector<Record> records_;
    std::string names_;
    std::vector<std::string> ids_;
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

constexpr const char *OWN_RECORDS = "tarvek_own_records";

// The aggregate tarvek_own_records(records, name, position, duration, played, play_count,
// last_played_ms[, id]): adds each row to the OwnRecords bound as `records`.
void collect_own_record(sqlite3_context *context, int count, sqlite3_value **values) {
    auto *own = static_cast<OwnRecords *>(sqlite3_value_pointer(values[0], OWN_RECORDS));
    if (!own || count < 7) {
        sqlite3_result_error(context, "tarvek_own_records: no records to add to", -1);
        return;
    }
    const auto *name = reinterpret_cast<const char *>(sqlite3_value_text(values[1]));
    ItemState state;
    state.known = true;
    state.position = sqlite3_value_double(values[2]);
    state.duration = sqlite3_value_double(values[3]);
    state.played = sqlite3_value_int64(values[4]) != 0;
    state.play_count = sqlite3_value_int64(values[5]);
    state.last_played_ms = sqlite3_value_int64(values[6]);
    std::string_view text(name ? name : "", static_cast<std::size_t>(sqlite3_value_bytes(values[1])));
    try {
        if (count > 7) {
            const auto *value = reinterpret_cast<const char *>(sqlite3_value_text(values[7]));
            own->add(text, state, value ? std::string(value, static_cast<std::size_t>(sqlite3_value_bytes(values[7])))
                                        : std::string());
        } else {
            own->add(text, state, std::string());
        }
    } catch (const std::bad_alloc &) {
        sqlite3_result_error_nomem(context);
    }
}

void collect_own_records_end(sqlite3_context *context) {
    sqlite3_result_null(context);
}

}  // namespace

std::string folder_resume_key() {
    // A key's text is at most 4,608 bytes, and its encoding 6,145 with the NUL.
    std::vector<char> key(8192);
    return tarvek_resume_key(key.data(), key.size()) == TARVEK_STATUS_OK ? std::string(key.data()) : std::string();
}

std::size_t PresentedItems::count() const {
    std::int32_t count = tarvek_count();
    return count > 0 ? static_cast<std::size_t>(count) : 0;
}
std::string_view PresentedItems::name(std::size_t index) const {
    const char *name = tarvek_name(static_cast<std::int32_t>(index));
    return name ? name : "";
}
std::int64_t PresentedItems::size(std::size_t index) const { return tarvek_size(static_cast<std::int32_t>(index)); }
std::string PresentedItems::id(std::size_t index) const {
    char id[16];
    return tarvek_item_id(static_cast<std::int32_t>(index), id, sizeof id) == TARVEK_STATUS_OK ? id : "";
}

bool StateStore::lookup(const std::vector<ItemKey> &items, std::vector<ItemState> &states, std::string &message) {
    return lookup(std::string(), KeyItems(items), states, message);
}

bool StateStore::lookup(const std::string &folder_key, const std::vector<ItemKey> &items,
                        std::vector<ItemState> &states, std::string &message) {
    return lookup(folder_key, KeyItems(items), states, message);
}

bool StateStore::lookup(const std::string &folder_key, const ItemSource &items, std::vector<ItemState> &states,
                        std::string &message) {
    const std::size_t count = items.count();
    states.assign(count, ItemState());
    if (!db_) {
        message = "the state database is not open";
        return false;
    }
    Database &d = *db_;
    if (d.exec("BEGIN") != SQLITE_OK) {
        message = d.error("cannot read the state");
        return false;
    }
    struct Copy {
        ItemKey item;
        Stored stored;
    };
    std::vector<Copy> copies;
    bool ok = [&] {
        // The folder's own records, in one scan of the covering index, found by name in a table of
        // their own (a record's next of the same name chained: only a folder whose key was cut short,
        // past 4,600 bytes of path, can have two).
        // A key cut short (its text is 4,608 bytes at most) may be another folder's too: then the
        // identifiers tell the folders' records apart; otherwise the key and the name are the item.
        const bool check_ids = folder_key.size() >= 6000;
        OwnRecords own;
        if (!folder_key.empty()) {
            // Only the columns needed (the identifier only for a key cut short), handed to the collector
            // inside one step of SQLite's own loop: a row returned to the caller and read a column at a
            // time costs more than the rest of the lookup.
            if (!d.collector && sqlite3_create_function(d.db, "tarvek_own_records", -1, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                                        nullptr, nullptr, collect_own_record,
                                                        collect_own_records_end) != SQLITE_OK) {
                return false;
            }
            d.collector = true;
            Statement scan(d.db, (std::string("SELECT tarvek_own_records(?2, name, position, duration, played, play_count, "
                                              "last_played_ms") +
                                  (check_ids ? ", id" : "") + ") FROM items INDEXED BY items_by_folder WHERE folder = ?1")
                                     .c_str());
            if (!scan.ok()) return false;
            scan.text(1, folder_key);
            own.reserve(count);
            sqlite3_bind_pointer(scan.get(), 2, &own, OWN_RECORDS, nullptr);
            if (scan.step() != SQLITE_ROW) return false;
            own.index();
        }
        Statement filter(d.db, "SELECT bits FROM name_filter WHERE only = 1");
        if (!filter.ok() || filter.step() != SQLITE_ROW) return false;
        const auto *bits = static_cast<const unsigned char *>(sqlite3_column_blob(filter.get(), 0));
        if (!bits || sqlite3_column_bytes(filter.get(), 0) != static_cast<int>(FILTER_BITS / 8)) return false;
        Statement by_id(d.db, (std::string("SELECT ") + ITEM_COLUMNS + " FROM items WHERE id = ?1 AND name = ?2").c_str());
        Statement by_name(d.db, (std::string("SELECT ") + ITEM_COLUMNS +
                                 " FROM items WHERE name = ?1 AND size = ?2 ORDER BY last_played_ms DESC")
                                    .c_str());
        if (!by_id.ok() || !by_name.ok()) return false;
        ItemKey item;
        for (std::size_t i = 0; i < count; ++i) {
            std::string_view name = items.name(i);
            // One hash of the name, for the filter and for the folder's own records.
            const std::uint64_t hash = name_hash(name);
            std::uint32_t a, b;
            filter_bits(hash, a, b);
            if (!has_bit(bits, a) || !has_bit(bits, b)) continue;
            if (std::uint32_t r = own.find(name, hash); r != OwnRecords::NONE) {
                std::string id = check_ids ? items.id(i) : std::string();
                for (; r != OwnRecords::NONE && !states[i].known; r = own.next(r)) {
                    if (!check_ids || own.id(r) == id) states[i] = own.state(r);
                }
                if (states[i].known) continue;
            }
            // A name that was recorded, or one that shares both bits with one: the identifier is made now.
            item.id = items.id(i);
            item.name.assign(name.data(), name.size());
            item.size = items.size(i);
            by_id.reset();
            by_id.text(1, item.id);
            by_id.text(2, item.name);
            int rc = by_id.step();
            if (rc == SQLITE_ROW) {
                states[i] = read_stored(by_id, 0).state;
                continue;
            }
            if (rc != SQLITE_DONE) return false;
            if (item.size < 0 || item.id.empty()) continue;
            Stored stored;
            bool matched = false;
            if (!Database::match(by_name, item, stored, matched)) return false;
            if (matched) {
                states[i] = stored.state;
                if (!folder_key.empty()) stored.folder = folder_key;
                copies.push_back({item, std::move(stored)});
            }
        }
        return true;
    }();
    if (!ok) {
        message = d.error("cannot read the state");
        d.exec("ROLLBACK");
        states.assign(count, ItemState());
        return false;
    }
    d.exec("COMMIT");
    if (copies.empty()) return true;
    // The matches recorded under their new identifiers, in a transaction of their own, without waiting:
    // when another process is writing, or the database cannot be written, they are matched again next time.
    sqlite3_busy_timeout(d.db, 0);
    if (d.exec("BEGIN IMMEDIATE") == SQLITE_OK) {
        bool written = true;
        for (const Copy &copy : copies) {
            written = written && d.insert(copy.item, copy.stored);
            if (!written) break;
        }
        if (!written || d.exec("COMMIT") != SQLITE_OK) d.exec("ROLLBACK");
    }
    sqlite3_busy_timeout(d.db, BUSY_TIMEOUT_MS);
    return true;
}

bool StateStore::record(const FolderRecord &folder, const ItemKey &item, const Progress &progress,
                        std::int64_t now_ms, std::string &message, ItemState *recorded) {
    if (!db_) {
        message = "the state database is not open";
        return false;
    }
    Database &d = *db_;
    message.clear();
    return d.write(message, "cannot record the state", [&] {
        Stored stored;
        bool matched = false;
        if (!d.find(item, stored, matched)) return false;
        if (!stored.state.known) stored.link = item.id;
        ItemState &state = stored.state;
        if (progress.duration > 0) state.duration = progress.duration;
        state.last_played_ms = now_ms;
        double duration = state.duration;
        bool done = progress.ended || (duration > 0 && progress.position * 100 > PLAYED_ABOVE_PERCENT * duration);
        if (done) {
            // Once per play-through: writes after the 90 % point of the same one add nothing.
            if (!stored.finished) ++state.play_count;
            state.played = true;
            state.position = 0;
            stored.finished = true;
        } else {
            stored.finished = false;
            double position = progress.position > 0 ? progress.position : 0;
            if (duration > 0 && position * 100 < NO_RESUME_BELOW_PERCENT * duration) position = 0;
            state.position = position;
        }
        stored.folder = folder.resume_key;
        if (!d.insert(item, stored)) return false;
        if (recorded) {
            *recorded = state;
            recorded->known = true;
        }
        // The file's records under its other identifiers share its state.
        Statement linked(d.db,
                         "UPDATE items SET position = ?1, duration = ?2, played = ?3, play_count = ?4, "
                         "last_played_ms = ?5, finished = ?6 WHERE name = ?7 AND link = ?8 AND id <> ?9");
        if (!linked.ok()) return false;
        linked.real(1, state.position);
        linked.real(2, state.duration);
        linked.integer(3, state.played);
        linked.integer(4, state.play_count);
        linked.integer(5, state.last_played_ms);
        linked.integer(6, stored.finished);
        linked.text(7, item.name);
        linked.text(8, stored.link);
        linked.text(9, item.id);
        if (linked.step() != SQLITE_DONE) return false;
        if (folder.resume_key.empty()) return true;  // a file of no known folder
        Statement place(d.db,
                        "INSERT OR REPLACE INTO folders (resume_key, backend, path, last_played_ms, next_up) "
                        "VALUES (?1, ?2, ?3, ?4, ?5)");
        if (!place.ok()) return false;
        place.text(1, folder.resume_key);
        place.text(2, folder.backend);
        place.text(3, folder.path);
        place.integer(4, now_ms);
        place.text(5, folder.next_up);
        return place.step() == SQLITE_DONE;
    });
}

namespace {

bool read_folders(Statement &select, std::vector<FolderRecord> &folders) {
    int rc;
    while ((rc = select.step()) == SQLITE_ROW) {
        FolderRecord record;
        record.resume_key = select.column_text(0);
        record.backend = select.column_text(1);
        record.path = select.column_text(2);
        record.last_played_ms = select.column_integer(3);
        record.next_up = select.column_text(4);
        folders.push_back(std::move(record));
    }
    return rc == SQLITE_DONE;
}

}  // namespace

bool StateStore::history(std::size_t limit, std::vector<FolderRecord> &folders, std::string &message) {
    folders.clear();
    if (!db_) {
        message = "the state database is not open";
        return false;
    }
    Statement select(db_->db,
                     "SELECT resume_key, backend, path, last_played_ms, next_up FROM folders "
                     "ORDER BY last_played_ms DESC, resume_key LIMIT ?1");
    select.integer(1, limit > static_cast<std::size_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(limit));
    if (!select.ok() || !read_folders(select, folders)) {
        message = db_->error("cannot read the history");
        return false;
    }
    return true;
}

bool StateStore::folders_below(const std::string &backend, const std::string &path, std::vector<FolderRecord> &folders,
                               std::string &message) {
    folders.clear();
    if (!db_) {
        message = "the state database is not open";
        return false;
    }
    // The paths that begin with `path` and a separator, from the index, then those with no separator
    // after it.
    std::string prefix = path;
    if (prefix.empty() || (prefix.back() != '/' && prefix.back() != '\\')) prefix += '/';
    char separator = prefix.back();
    std::string end = prefix;
    end.back() = static_cast<char>(separator + 1);
    Statement select(db_->db,
                     "SELECT resume_key, backend, path, last_played_ms, next_up FROM folders "
                     "WHERE backend = ?1 AND path >= ?2 AND path < ?3 ORDER BY last_played_ms DESC, resume_key");
    select.text(1, backend);
    select.text(2, prefix);
    select.text(3, end);
    std::vector<FolderRecord> found;
    if (!select.ok() || !read_folders(select, found)) {
        message = db_->error("cannot read the folders");
        return false;
    }
    for (FolderRecord &record : found) {
        std::string_view rest = std::string_view(record.path).substr(prefix.size());
        if (!rest.empty() && rest.find(separator) == std::string_view::npos) folders.push_back(std::move(record));
    }
    return true;
}

bool StateStore::folders_in_folders_named(const std::string &name, std::vector<FolderRecord> &folders,
                                          std::string &message) {
    folders.clear();
    if (!db_) {
        message = "the state database is not open";
        return false;
    }
    if (name.empty()) return true;
    // The paths that hold the name between two separators, then those where it is the last folder's
    // parent.
    const std::string slashes = "/" + name + "/", backslashes = "\\" + name + "\\";  // bound, not copied
    Statement select(db_->db,
                     "SELECT resume_key, backend, path, last_played_ms, next_up FROM folders "
                     "WHERE instr(path, ?1) > 0 OR instr(path, ?2) > 0 ORDER BY last_played_ms DESC, resume_key");
    select.text(1, slashes);
    select.text(2, backslashes);
    std::vector<FolderRecord> found;
    if (!select.ok() || !read_folders(select, found)) {
        message = db_->error("cannot read the folders");
        return false;
    }
    for (FolderRecord &record : found) {
        std::string_view path = record.path;
        std::size_t last = path.find_last_of("/\\");
        if (last == std::string_view::npos || last + 1 == path.size()) continue;
        std::string_view parent = path.substr(0, last);
        std::size_t before = parent.find_last_of("/\\");
        if (before != std::string_view::npos && parent.substr(before + 1) == name) folders.push_back(std::move(record));
    }
    return true;
}

bool StateStore::forget(const std::string &resume_key, std::size_t &dropped, std::string &message) {
    dropped = 0;
    if (!db_) {
        message = "the state database is not open";
        return false;
    }
    Database &d = *db_;
    message.clear();
    return d.write(message, "cannot forget the folder", [&] {
        // The folder's items, and their records under other identifiers: left, they would be matched again.
        Statement items(d.db,
                        "DELETE FROM items WHERE (name, link) IN (SELECT name, link FROM items WHERE folder = ?1)");
        if (!items.ok()) return false;
        items.text(1, resume_key);
        if (items.step() != SQLITE_DONE) return false;
        dropped += static_cast<std::size_t>(sqlite3_changes(d.db));
        Statement folder(d.db, "DELETE FROM folders WHERE resume_key = ?1");
        if (!folder.ok()) return false;
        folder.text(1, resume_key);
        if (folder.step() != SQLITE_DONE) return false;
        dropped += static_cast<std::size_t>(sqlite3_changes(d.db));
        return true;
    });
}

bool StateStore::forget_all(std::string &message) {
    if (!db_) {
        message = "the state database is not open";
        return false;
    }
    Database &d = *db_;
    message.clear();
    return d.write(message, "cannot forget the state", [&] {
        return d.exec("DELETE FROM items") == SQLITE_OK && d.exec("DELETE FROM folders") == SQLITE_OK &&
               d.clear_filter();
    });
}

// MARK: - export and import

namespace {

constexpr const char *FORMAT = "tarvek-state";

struct ImportedItem {
    ItemKey key;
    Stored stored;
};

bool get_text(yyjson_val *object, const char *name, std::string &value, bool required) {
    yyjson_val *member = yyjson_obj_get(object, name);
    if (!member) return !required;
    if (!yyjson_is_str(member)) return false;
    value.assign(yyjson_get_str(member), yyjson_get_len(member));
    return true;
}

bool get_integer(yyjson_val *object, const char *name, std::int64_t &value) {
    yyjson_val *member = yyjson_obj_get(object, name);
    if (!member) return true;
    if (yyjson_is_sint(member) || (yyjson_is_uint(member) && yyjson_get_uint(member) <= INT64_MAX)) {
        value = yyjson_get_sint(member);
        if (yyjson_is_uint(member)) value = static_cast<std::int64_t>(yyjson_get_uint(member));
        return true;
    }
    return false;
}

bool get_real(yyjson_val *object, const char *name, double &value) {
    yyjson_val *member = yyjson_obj_get(object, name);
    if (!member) return true;
    if (!yyjson_is_num(member)) return false;
    value = yyjson_get_num(member);
    return value >= 0 && value < 1e15;
}

bool get_bool(yyjson_val *object, const char *name, bool &value) {
    yyjson_val *member = yyjson_obj_get(object, name);
    if (!member) return true;
    if (!yyjson_is_bool(member)) return false;
    value = yyjson_get_bool(member);
    return true;
}

}  // namespace

bool StateStore::export_json(std::string &json, std::string &message) {
    json.clear();
    if (!db_) {
        message = "the state database is not open";
        return false;
    }
    Database &d = *db_;
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    if (!doc) {
        message = "out of memory";
        return false;
    }
    struct Free {
        yyjson_mut_doc *doc;
        ~Free() { yyjson_mut_doc_free(doc); }
    } free_doc{doc};
    yyjson_mut_val *root = yyjson_mut_obj(doc);
    yyjson_mut_doc_set_root(doc, root);
    yyjson_mut_obj_add_str(doc, root, "format", FORMAT);
    yyjson_mut_obj_add_int(doc, root, "version", DOCUMENT_VERSION);
    yyjson_mut_val *folders = yyjson_mut_obj_add_arr(doc, root, "folders");
    yyjson_mut_val *items = yyjson_mut_obj_add_arr(doc, root, "items");
    if (d.exec("BEGIN") != SQLITE_OK) {
        message = d.error("cannot export the state");
        return false;
    }
    bool ok = [&] {
        Statement select_folders(d.db,
                                 "SELECT resume_key, backend, path, last_played_ms, next_up FROM folders ORDER BY resume_key");
        std::vector<FolderRecord> records;
        if (!select_folders.ok() || !read_folders(select_folders, records)) return false;
        for (const FolderRecord &record : records) {
            yyjson_mut_val *folder = yyjson_mut_arr_add_obj(doc, folders);
            yyjson_mut_obj_add_strncpy(doc, folder, "resume_key", record.resume_key.data(), record.resume_key.size());
            yyjson_mut_obj_add_strncpy(doc, folder, "backend", record.backend.data(), record.backend.size());
            yyjson_mut_obj_add_strncpy(doc, folder, "path", record.path.data(), record.path.size());
            yyjson_mut_obj_add_int(doc, folder, "last_played_ms", record.last_played_ms);
            yyjson_mut_obj_add_strncpy(doc, folder, "next_up", record.next_up.data(), record.next_up.size());
        }
        Statement select_items(d.db, (std::string("SELECT id, name, size, ") + ITEM_COLUMNS +
                                      " FROM items ORDER BY folder, name, id")
                                         .c_str());
        if (!select_items.ok()) return false;
        int rc;
        while ((rc = select_items.step()) == SQLITE_ROW) {
            std::string id = select_items.column_text(0), name = select_items.column_text(1);
            Stored stored = read_stored(select_items, 3);
            yyjson_mut_val *item = yyjson_mut_arr_add_obj(doc, items);
            yyjson_mut_obj_add_strncpy(doc, item, "id", id.data(), id.size());
            yyjson_mut_obj_add_strncpy(doc, item, "name", name.data(), name.size());
            yyjson_mut_obj_add_int(doc, item, "size", select_items.column_integer(2));
            yyjson_mut_obj_add_real(doc, item, "position", stored.state.position);
            yyjson_mut_obj_add_real(doc, item, "duration", stored.state.duration);
            yyjson_mut_obj_add_bool(doc, item, "played", stored.state.played);
            yyjson_mut_obj_add_int(doc, item, "play_count", stored.state.play_count);
            yyjson_mut_obj_add_int(doc, item, "last_played_ms", stored.state.last_played_ms);
            yyjson_mut_obj_add_bool(doc, item, "finished", stored.finished);
            yyjson_mut_obj_add_strncpy(doc, item, "folder", stored.folder.data(), stored.folder.size());
            yyjson_mut_obj_add_strncpy(doc, item, "link", stored.link.data(), stored.link.size());
        }
        return rc == SQLITE_DONE;
    }();
    d.exec("COMMIT");
    if (!ok) {
        message = d.error("cannot export the state");
        return false;
    }
    std::size_t length = 0;
    char *text = yyjson_mut_write(doc, YYJSON_WRITE_PRETTY_TWO_SPACES, &length);
    if (!text) {
        message = "out of memory";
        return false;
    }
    json.assign(text, length);
    json += '\n';
    std::free(text);
    return true;
}

bool StateStore::import_json(const std::string &json, std::string &message) {
    if (!db_) {
        message = "the state database is not open";
        return false;
    }
    yyjson_read_err error{};
    yyjson_doc *doc = yyjson_read_opts(const_cast<char *>(json.data()), json.size(), 0, nullptr, &error);
    if (!doc) {
        message = std::string("not a state document: ") + error.msg + " at byte " + std::to_string(error.pos);
        return false;
    }
    struct Free {
        yyjson_doc *doc;
        ~Free() { yyjson_doc_free(doc); }
    } free_doc{doc};
    yyjson_val *root = yyjson_doc_get_root(doc);
    std::string format;
    if (!yyjson_is_obj(root) || !get_text(root, "format", format, true) || format != FORMAT) {
        message = "not a state document: no \"format\": \"tarvek-state\" member";
        return false;
    }
    std::int64_t version = 0;
    if (!get_integer(root, "version", version) || version < 1 || version > DOCUMENT_VERSION) {
        message = "not a state document of a version this tarvek reads (\"version\" " + std::to_string(version) + ")";
        return false;
    }
    // Everything read and checked first: a document with one bad member changes nothing.
    std::vector<FolderRecord> folders;
    std::vector<ImportedItem> items;
    yyjson_val *folder_array = yyjson_obj_get(root, "folders");
    yyjson_val *item_array = yyjson_obj_get(root, "items");
    if ((folder_array && !yyjson_is_arr(folder_array)) || (item_array && !yyjson_is_arr(item_array))) {
        message = "not a state document: \"folders\" and \"items\" are arrays";
        return false;
    }
    std::size_t index, count;
    yyjson_val *value;
    yyjson_arr_foreach(folder_array, index, count, value) {
        FolderRecord record;
        if (!yyjson_is_obj(value) || !get_text(value, "resume_key", record.resume_key, true) ||
            record.resume_key.empty() || !get_text(value, "backend", record.backend, true) ||
            !get_text(value, "path", record.path, true) || !get_integer(value, "last_played_ms", record.last_played_ms) ||
            !get_text(value, "next_up", record.next_up, false)) {
            message = "not a state document: folder " + std::to_string(index) +
                      " needs \"resume_key\", \"backend\" and \"path\" texts, \"last_played_ms\" a whole number";
            return false;
        }
        folders.push_back(std::move(record));
    }
    yyjson_arr_foreach(item_array, index, count, value) {
        ImportedItem item;
        ItemState &state = item.stored.state;
        if (!yyjson_is_obj(value) || !get_text(value, "id", item.key.id, true) || item.key.id.empty() ||
            !get_text(value, "name", item.key.name, true) || item.key.name.empty() ||
            !get_integer(value, "size", item.key.size) || !get_real(value, "position", state.position) ||
            !get_real(value, "duration", state.duration) || !get_bool(value, "played", state.played) ||
            !get_integer(value, "play_count", state.play_count) || state.play_count < 0 ||
            !get_integer(value, "last_played_ms", state.last_played_ms) ||
            !get_bool(value, "finished", item.stored.finished) || !get_text(value, "folder", item.stored.folder, false) ||
            !get_text(value, "link", item.stored.link, false)) {
            message = "not a state document: item " + std::to_string(index) +
                      " needs \"id\" and \"name\" texts, and members of their types";
            return false;
        }
        if (item.key.size < -1) item.key.size = -1;
        if (item.stored.link.empty()) item.stored.link = item.key.id;
        items.push_back(std::move(item));
    }
    Database &d = *db_;
    message.clear();
    return d.write(message, "cannot import the state", [&] {
        // Newest wins: a record replaces the one stored only when it was played later.
        Statement item(d.db,
                       "INSERT INTO items (id, name, size, position, duration, played, play_count, last_played_ms, "
                       "finished, folder, link) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
                       "ON CONFLICT (id, name) DO UPDATE SET size = excluded.size, position = excluded.position, "
                       "duration = excluded.duration, played = excluded.played, play_count = excluded.play_count, "
                       "last_played_ms = excluded.last_played_ms, finished = excluded.finished, "
                       "folder = excluded.folder, link = excluded.link "
                       "WHERE excluded.last_played_ms > items.last_played_ms");
        if (!item.ok()) return false;
        for (const ImportedItem &imported : items) {
            item.reset();
            item.text(1, imported.key.id);
            item.text(2, imported.key.name);
            item.integer(3, imported.key.size);
            item.real(4, imported.stored.state.position);
            item.real(5, imported.stored.state.duration);
            item.integer(6, imported.stored.state.played);
            item.integer(7, imported.stored.state.play_count);
            item.integer(8, imported.stored.state.last_played_ms);
            item.integer(9, imported.stored.finished);
            item.text(10, imported.stored.folder);
            item.text(11, imported.stored.link);
            if (item.step() != SQLITE_DONE || !d.mark_name(imported.key.name)) return false;
        }
        Statement folder(d.db,
                         "INSERT INTO folders (resume_key, backend, path, last_played_ms, next_up) "
                         "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (resume_key) DO UPDATE SET "
                         "backend = excluded.backend, path = excluded.path, last_played_ms = excluded.last_played_ms, "
                         "next_up = excluded.next_up WHERE excluded.last_played_ms > folders.last_played_ms");
        if (!folder.ok()) return false;
        for (const FolderRecord &record : folders) {
            folder.reset();
            folder.text(1, record.resume_key);
            folder.text(2, record.backend);
            folder.text(3, record.path);
            folder.integer(4, record.last_played_ms);
            folder.text(5, record.next_up);
            if (folder.step() != SQLITE_DONE) return false;
        }
        return true;
    });
}

}  // namespace tarvek_cli

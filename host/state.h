// The host layer's state store: what was watched, kept in SQLite by the library's identifiers, shared by
// both hosts.
//
// Per item, keyed by its identifier (tarvek_item_id) together with its name: the name, the size, the
// position and duration, whether it was played, how often, and when last. Per folder, keyed by its
// resume key (tarvek_resume_key), with the backend identifier and folder path in clear: when it was last
// played, and its next up then (the name). An item whose identifier is not known is matched by its name
// and size when exactly one recorded item has both (a folder moved or renamed, or reached through
// another protocol or mount), and its state is then recorded under the new identifier too.
//
// Rules: a position under 5 % of the duration is no resume point; over 90 %, or the end of the file
// reached, counts as played and clears the position.
//
// One StateStore is one SQLite connection, used by one thread at a time; several processes may use the
// same file at once (WAL, a busy timeout, write transactions begun immediately).
#ifndef TARVEK_HOST_STATE_H
#define TARVEK_HOST_STATE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvek_cli {

// An item as the host sees it in a listed folder.
struct ItemKey {
    std::string id;  // tarvek_item_id's decimal text
    std::string name;
    std::int64_t size = -1;  // -1: not known (then it is never matched by name and size)
};

// What is stored about an item; all zero for an item never played.
struct ItemState {
    bool known = false;          // a record was found, by identifier or by name and size
    double position = 0;         // seconds; 0: no resume point
    double duration = 0;         // seconds; 0: not known
    bool played = false;
    std::int64_t play_count = 0;
    std::int64_t last_played_ms = 0;  // milliseconds since 1970; 0: never

    bool in_progress() const { return !played && position > 0; }
};

// What is stored about a folder.
struct FolderRecord {
    std::string resume_key;  // tarvek_resume_key's text
    std::string backend;     // the backend identifier
    std::string path;        // the folder path
    std::int64_t last_played_ms = 0;
    std::string next_up;  // the name of its next up when it was last played; empty: none (all played)
};

// The first presented item to play, from the states of a folder's presented items in presented order:
// the item played last if it has a resume point, else the first unplayed item after it, else the first
// unplayed item; -1 when there is none (all played, or none played yet: the host starts as it would).
std::ptrdiff_t next_up(const std::vector<ItemState> &presented);

// A position recorded for an item: `position` of `duration` seconds, `ended` when playback reached the
// end of the file.
struct Progress {
    double position = 0;
    double duration = 0;
    bool ended = false;
};

// The items of a listed folder as a lookup reads them, in presented order, without copies: each one's
// name and size, and its identifier, which a lookup asks for only when the name may have been recorded
// (few are, in a large folder: making every identifier would cost more than the lookup).
class ItemSource {
public:
    virtual std::size_t count() const = 0;
    virtual std::string_view name(std::size_t index) const = 0;
    virtual std::int64_t size(std::size_t index) const = 0;  // -1: not known
    virtual std::string id(std::size_t index) const = 0;      // tarvek_item_id's decimal text

protected:
    ~ItemSource() = default;
};

// The presented items of the listing that the library holds (tarvek_count, tarvek_name, tarvek_size,
// tarvek_item_id), valid while that listing and its view are.
class PresentedItems final : public ItemSource {
public:
    std::size_t count() const override;
    std::string_view name(std::size_t index) const override;
    std::int64_t size(std::size_t index) const override;
    std::string id(std::size_t index) const override;
};

// The resume key (tarvek_resume_key) of the folder of the listing that the library holds; empty when
// it cannot be made.
std::string folder_resume_key();

class StateStore {
public:
    StateStore();
    ~StateStore();
    StateStore(const StateStore &) = delete;
    StateStore &operator=(const StateStore &) = delete;

    // $XDG_STATE_HOME/tarvek/state.db, or ~/.local/state/tarvek/state.db when the variable is unset or
    // empty (not absolute); empty when there is no home either.
    static std::string default_file();

    // Opens the database `file`, making its folder and the database when they do not exist, and
    // bringing an older schema up to date. A file that is not a state database, or a corrupt one, is
    // kept aside under another name (said in `notice`) and a new one made. False with `message` set
    // when no database can be opened (a folder that cannot be written, say): the host then goes on
    // without remembering.
    bool open(const std::string &file, std::string &notice, std::string &message);
    bool is_open() const;

    // The states of `items`, in their order. False with `message` set on a database error.
    bool lookup(const std::vector<ItemKey> &items, std::vector<ItemState> &states, std::string &message);
    // The same for the items of the folder with resume key `folder_key`: an item matched by its name and
    // size is recorded under its new identifier as an item of that folder (so that forgetting the folder
    // forgets it). The lookup above leaves such a record with the folder of the record it was matched to.
    // Recording a match is a write of its own, made only when it needs no waiting: when another process
    // is writing, or the database is read-only, the state is returned all the same.
    bool lookup(const std::string &folder_key, const std::vector<ItemKey> &items, std::vector<ItemState> &states,
                std::string &message);
    // The same for the items of `items` (PresentedItems: the library's view), their identifiers made
    // only for the items whose names may have been recorded: the fastest way to look up a large folder.
    bool lookup(const std::string &folder_key, const ItemSource &items, std::vector<ItemState> &states,
                std::string &message);

    // Records that `item` of `folder` played to `progress` at `now_ms`, under the rules above, and the
    // folder as last played at `now_ms` with `folder.next_up` (no folder when its resume key is empty).
    // One write transaction. `recorded`, when given, is set to the item's state as written.
    bool record(const FolderRecord &folder, const ItemKey &item, const Progress &progress, std::int64_t now_ms,
                std::string &message, ItemState *recorded = nullptr);

    // The folders recorded, most recently played first, at most `limit` of them.
    bool history(std::size_t limit, std::vector<FolderRecord> &folders, std::string &message);
    // The folders recorded directly below the folder `path` of `backend` (the seasons of a show),
    // most recently played first.
    bool folders_below(const std::string &backend, const std::string &path, std::vector<FolderRecord> &folders,
                       std::string &message);
    // The folders recorded directly below a folder named `name`, on any backend and at any path (the
    // seasons of a show that was moved, or is reached another way), most recently played first.
    bool folders_in_folders_named(const std::string &name, std::vector<FolderRecord> &folders, std::string &message);

    // Drops the state of the folder with resume key `resume_key` (the folder's record and the items
    // recorded in it); returns how many records went in `dropped`.
    bool forget(const std::string &resume_key, std::size_t &dropped, std::string &message);
    bool forget_all(std::string &message);

    // The whole state as one JSON document, and merging one in (newest wins, item by item and folder by
    // folder). A document that cannot be read changes nothing.
    bool export_json(std::string &json, std::string &message);
    bool import_json(const std::string &json, std::string &message);

private:
    struct Database;
    std::unique_ptr<Database> db_;
};

}  // namespace tarvek_cli

#endif

// The plugin's remembering: where each folder it opens starts (its next up, at its resume point), and
// the positions written as files play, in the host layer's state store.
//
// Everything the database does happens on a thread of its own, with its own StateStore connection:
// the lookups of a folder's items when it is opened, and the writes as its files play (on pause, after a
// seek, on passing 90 %, at the end of a file and at quit, and every 30 s while playing). The plugin's
// thread hands them over in a queue and never waits for a write; it waits only for a folder's lookup,
// which runs while the folder's files are appended to the playlist, and only as long as the appends have
// not taken.
//
// All the calls below are made on the plugin's thread (the one that waits for mpv's events).
#ifndef TARVEK_MPV_REMEMBER_H
#define TARVEK_MPV_REMEMBER_H

#include <mpv/client.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tarvek_mpv {

// Whether a subfolder named `name` holds a show's extras or specials rather than a season: those are
// queued after the others. The names, in any case of ASCII letters: Extras, Extra, Specials, Special,
// Featurettes, Featurette, Behind the Scenes, Deleted Scenes, Interviews, Trailers, Bonus, Bonus
// Features, Shorts, Other, Season 0 and Season 00.
bool is_extras_folder(std::string_view name);

class Remember {
public:
    using Log = std::function<void(const std::string &)>;

    Remember(mpv_handle *mpv, Log log);
    ~Remember();  // finish()
    Remember(const Remember &) = delete;
    Remember &operator=(const Remember &) = delete;

    // Asks mpv for what the positions are written on: the on_unload hook and the pause property.
    // False when mpv refuses.
    bool observe();

    // A folder of files, as tarvek's view shows it now (loaded, sorted): its items' identifiers,
    // names and sizes are read from the view on a thread of their own, and their states looked up on
    // the store's thread. Null when remembering is off (`enabled` false, or the store could not be
    // opened). Until start_of or track has returned, the caller reads the view from that thread: it
    // calls nothing of tarvek meanwhile.
    struct Opening;
    std::shared_ptr<Opening> open_files(bool enabled);
    // Where a folder opened for itself starts: the presented position of its next up (-1: at the first,
    // as without remembering). Waits for the lookup. Its resume point is applied when mpv loads it.
    std::ptrdiff_t start_of(const std::shared_ptr<Opening> &opening);
    // The playlist entries that the presented items became: `ids[i]` for presented position i (-1 for
    // none), so that their playback is recorded, and the next up started at its resume point. Waits
    // until the items are read from tarvek's view.
    void track(const std::shared_ptr<Opening> &opening, const std::vector<std::int64_t> &ids);

    // A folder of subfolders `names` (in the order they are queued), the folder `path` of the backend
    // `backend` (the backend identifier and folder path given to tarvek, as the store keys folders):
    // which one to start in, from the recorded folders directly below it (-1: the first). The subfolder
    // played last if it still has a next up, else the one queued after it. Started at once on the
    // store's thread; `start_below` waits for it.
    struct Below;
    std::shared_ptr<Below> look_below(bool enabled, const std::string &backend, const std::string &path,
                                      const std::vector<std::string> &names);
    std::ptrdiff_t start_below(const std::shared_ptr<Below> &below);

    // The playlist entry `entry`, a file, is being loaded (the on_load hook): its resume point, when it
    // is the next up of a folder just opened and nothing else chose where it starts, becomes its start.
    void loading(std::int64_t entry);

    // mpv's events, each one as the plugin's loop receives it, and the on_unload hook; `tick` after
    // each, and the loop waits at most `wait_seconds` (negative: no limit) for the next event.
    void on_event(const mpv_event &event);
    void unloading();
    void tick();
    double wait_seconds() const;

    // Forgets the entries that are not in `present` (the playlist's ids), to keep what it remembers few.
    void keep_only(const std::unordered_set<std::int64_t> &present);

    // The figures of the last folder opened with remembering, for `script-message-to tarvek status`.
    std::string status() const;

    // Records where playback stands, finishes the queued writes, and ends the store's thread.
    void finish();

private:
    struct Context;
    struct Worker;
    // An item of a folder, and the playlist entries of a folder's items: (entry id, presented
    // position) in increasing order of the ids, as mpv numbers entries in the order they are added.
    struct Item {
        std::shared_ptr<Context> context;
        std::uint32_t index = 0;
    };
    struct Tracked {
        std::shared_ptr<Context> context;
        std::vector<std::pair<std::int64_t, std::uint32_t>> entries;
    };
    using Clock = std::chrono::steady_clock;

    Worker &worker();
    void flush_messages();
    // Records where the current file stands: its position and duration now, or `ended`.
    void record(double position, double duration, bool ended);
    void record_now();
    void schedule();
    double number(const char *name, double otherwise);

    mpv_handle *mpv_;
    Log log_;
    std::unique_ptr<Worker> worker_;
    // Finds the item that the playlist entry `entry` is, in the folders opened, the latest first.
    bool find(std::int64_t entry, Item &item) const;

    std::vector<Tracked> folders_;  // the folders opened, the latest last
    // The resume points of the next ups of the folders opened, by entry: applied once, when loaded.
    std::unordered_map<std::int64_t, double> starts_;

    // The file playing: its entry, whether it is loaded and paused, whether its passing 90 % was
    // recorded, and the next time a write is due.
    std::int64_t current_ = -1;
    bool is_playing_ = false;  // the file playing is an item of a folder opened, `playing_`
    Item playing_;
    bool loaded_ = false;
    bool paused_ = false;
    bool passed_ = false;
    Clock::time_point due_ = Clock::time_point::max();
    // Where the file stood when mpv unloaded it (on_unload), written when its end-file event tells why.
    struct Snapshot {
        std::int64_t entry = -1;
        double position = 0, duration = 0;
    } unloaded_;

    // The figures of the last folder opened: the time its remembering took on this thread, and its
    // lookup on the store's thread, in milliseconds.
    double hook_ms_ = 0;
    double lookup_ms_ = 0;
    double keys_ms_ = 0, wait_ms_ = 0, track_ms_ = 0;  // the hook's parts
    std::size_t last_items_ = 0;
};

}  // namespace tarvek_mpv

#endif

#include "remember.h"

#include "state.h"

#include <tarvek.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace tarvek_mpv {

using tarvek_cli::FolderRecord;
using tarvek_cli::ItemKey;
using tarvek_cli::ItemState;
using tarvek_cli::Progress;
using tarvek_cli::StateStore;

namespace {

// How often the position of a file that plays is written, and the share of a file past which it counts
// as played and under which a position is no resume point (the store's rules).
constexpr double WRITE_EVERY_SECONDS = 30;
constexpr double PLAYED_SHARE = 0.9;
constexpr double RESUME_SHARE = 0.05;
// How long opening a folder waits for its lookup at most (a database that another process holds):
// past it, the folder starts at its first file as without remembering.
constexpr std::chrono::seconds LOOKUP_PATIENCE(10);

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// "1:05:09" or "5:09".
std::string clock_text(double seconds) {
    long total = std::lround(std::max(0.0, seconds));
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    }
    return text;
}

// The part of `path` after its last '/'.
std::string_view last_part(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool is_extras_folder(std::string_view name) {
    static constexpr std::string_view EXTRAS[] = {
        "extras",  "extra",      "specials", "special", "featurettes",    "featurette", "behind the scenes", "deleted scenes",
        "interviews", "trailers", "bonus",  "bonus features", "shorts", "other", "season 0", "season 00"};
    for (std::string_view extras : EXTRAS) {
        if (name.size() == extras.size() &&
            std::equal(name.begin(), name.end(), extras.begin(), [](char a, char b) { return lower(a) == b; })) {
            return true;
        }
    }
    return false;
}

// A folder as it was opened: its record and its presented items, in presented order, and their states
// as the store last told them. The items are fixed once made; the record's next up and the states are
// the store's thread's alone.
struct Remember::Context {
    FolderRecord folder;
    std::vector<ItemKey> items;
    std::vector<ItemState> states;
};

// Where a folder opened for itself starts.
struct Start {
    std::ptrdiff_t index = -1;  // the presented position of its next up; -1: the first
    double position = 0;        // its resume point; 0: none
    double lookup_ms = 0;       // the time the lookup took on the store's thread
};

struct Remember::Opening {
    std::shared_ptr<Context> context;
    std::shared_future<void> items;  // the items read from tarvek's view
    std::future<Start> lookup;
    Start start;
    bool waited = false;
};

struct Remember::Below {
    std::future<std::ptrdiff_t> start;
};

// The store's thread: it opens the database on its first job and runs the jobs in the order they were
// posted. A store that cannot be opened is said once; the jobs then run without it.
struct Remember::Worker {
    using Job = std::function<void(Worker &, StateStore *)>;

    explicit Worker(mpv_handle *mpv) : mpv_(mpv), thread_([this] { run(); }) {}

    // Runs the jobs posted so far, then ends.
    ~Worker() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    void post(Job job) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

    // A line for mpv's log, logged by the plugin's thread (woken for it).
    void say(std::string text) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            messages_.push_back(std::move(text));
        }
        mpv_wakeup(mpv_);
    }
    // The same, the first time only (a write that fails fails again).
    void say_once(std::string text) {
        if (!said_write_error_) {
            said_write_error_ = true;
            say(std::move(text));
        }
    }

    std::vector<std::string> take_messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(messages_, {});
    }

    // Whether the store could not be opened.
    bool failed() const { return failed_; }

private:
    void run() {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            if (!tried_) open();
            job(*this, store_ && store_->is_open() ? store_.get() : nullptr);
        }
    }

    void open() {
        tried_ = true;
        std::string file = StateStore::default_file(), notice, message;
        if (file.empty()) {
            failed_ = true;
            say("remembering is off: there is no state folder (neither XDG_STATE_HOME nor HOME is set)");
            return;
        }
        store_ = std::make_unique<StateStore>();
        bool opened = store_->open(file, notice, message);
        if (!notice.empty()) say(notice);
        if (!opened) {
            failed_ = true;
            store_.reset();
            say("remembering is off, playback goes on without it: " + message);
        }
    }

    mpv_handle *mpv_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::vector<std::string> messages_;
    bool stopping_ = false;
    // The store's thread's own.
    std::unique_ptr<StateStore> store_;
    bool tried_ = false;
    bool said_write_error_ = false;
    std::atomic<bool> failed_{false};
    std::thread thread_;  // last: it starts once the rest is made
};

Remember::Remember(mpv_handle *mpv, Log log) : mpv_(mpv), log_(std::move(log)) {}

Remember::~Remember() { finish(); }

bool Remember::observe() {
    return mpv_hook_add(mpv_, 0, "on_unload", 50) >= 0 && mpv_observe_property(mpv_, 0, "pause", MPV_FORMAT_FLAG) >= 0;
}

Remember::Worker &Remember::worker() {
    if (!worker_) worker_ = std::make_unique<Worker>(mpv_);
    return *worker_;
}

void Remember::flush_messages() {
    if (!worker_) return;
    for (const std::string &text : worker_->take_messages()) log_(text);
}

double Remember::number(const char *name, double otherwise) {
    double value = 0;
    return mpv_get_property(mpv_, name, MPV_FORMAT_DOUBLE, &value) >= 0 ? value : otherwise;
}

// MARK: - Opening

std::shared_ptr<Remember::Opening> Remember::open_files(bool enabled) {
    if (!enabled || (worker_ && worker_->failed())) return nullptr;
    auto began = Clock::now();
    auto context = std::make_shared<Context>();
    context->folder.backend = tarvek_backend_id();
    context->folder.path = tarvek_folder_path();
    context->folder.resume_key = tarvek_cli::folder_resume_key();
    if (context->folder.resume_key.empty()) return nullptr;
    auto opening = std::make_shared<Opening>();
    opening->context = context;
    // Hashing the items' identifiers is the costly part: it is done while the files are appended.
    std::int32_t count = tarvek_count();
    opening->items = std::async(std::launch::async, [context, count] {
                         std::vector<ItemKey> items(static_cast<std::size_t>(count));
                         char id[16];
                         for (std::int32_t i = 0; i < count; ++i) {
                             ItemKey &item = items[static_cast<std::size_t>(i)];
                             if (tarvek_item_id(i, id, sizeof id) != TARVEK_STATUS_OK) return;
                             item.id = id;
                             item.name = tarvek_name(i);
                             item.size = tarvek_size(i);
                         }
                         context->items = std::move(items);
                     }).share();
    auto promise = std::make_shared<std::promise<Start>>();
    opening->lookup = promise->get_future();
    worker().post([context, items = opening->items, promise](Worker &worker, StateStore *store) {
        items.wait();
        auto began = Clock::now();
        Start start;
        std::string message;
        if (store && !context->items.empty() &&
            !store->lookup(context->folder.resume_key, context->items, context->states, message)) {
            worker.say("cannot read what was watched in " + context->folder.path + ": " + message);
        }
        context->states.resize(context->items.size());
        start.index = tarvek_cli::next_up(context->states);
        if (start.index >= 0) start.position = context->states[static_cast<std::size_t>(start.index)].position;
        start.lookup_ms = elapsed_ms(began);
        promise->set_value(start);
    });
    keys_ms_ = hook_ms_ = elapsed_ms(began);
    wait_ms_ = track_ms_ = 0;
    last_items_ = static_cast<std::size_t>(count);
    return opening;
}

std::ptrdiff_t Remember::start_of(const std::shared_ptr<Opening> &opening) {
    if (!opening) return -1;
    auto began = Clock::now();
    if (!opening->waited) {
        opening->waited = true;
        opening->items.wait();
        if (opening->lookup.wait_for(LOOKUP_PATIENCE) == std::future_status::ready) {
            opening->start = opening->lookup.get();
            lookup_ms_ = opening->start.lookup_ms;
        } else {
            log_(opening->context->folder.path + ": the state database did not answer in time; starting at the first file");
        }
    }
    flush_messages();
    wait_ms_ = elapsed_ms(began);
    hook_ms_ += wait_ms_;
    return opening->start.index;
}

void Remember::track(const std::shared_ptr<Opening> &opening, const std::vector<std::int64_t> &ids) {
    if (!opening) return;
    auto began = Clock::now();
    opening->items.wait();
    Tracked tracked;
    tracked.context = opening->context;
    tracked.entries.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] >= 0) tracked.entries.emplace_back(ids[i], static_cast<std::uint32_t>(i));
    }
    if (!std::is_sorted(tracked.entries.begin(), tracked.entries.end())) std::sort(tracked.entries.begin(), tracked.entries.end());
    std::ptrdiff_t next = opening->start.index;
    if (next >= 0 && static_cast<std::size_t>(next) < ids.size() && ids[static_cast<std::size_t>(next)] >= 0 &&
        opening->start.position > 0) {
        starts_[ids[static_cast<std::size_t>(next)]] = opening->start.position;
    }
    folders_.push_back(std::move(tracked));
    if (find(current_, playing_)) is_playing_ = true;
    track_ms_ = elapsed_ms(began);
    hook_ms_ += track_ms_;
}

bool Remember::find(std::int64_t entry, Item &item) const {
    if (entry < 0) return false;
    for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) {
        auto found = std::lower_bound(folder->entries.begin(), folder->entries.end(), std::make_pair(entry, std::uint32_t(0)));
        if (found != folder->entries.end() && found->first == entry) {
            item.context = folder->context;
            item.index = found->second;
            return true;
        }
    }
    return false;
}

std::shared_ptr<Remember::Below> Remember::look_below(bool enabled, const std::string &backend, const std::string &path,
                                                      const std::vector<std::string> &names) {
    if (!enabled || names.empty() || (worker_ && worker_->failed())) return nullptr;
    auto promise = std::make_shared<std::promise<std::ptrdiff_t>>();
    auto below = std::make_shared<Below>();
    below->start = promise->get_future();
    worker().post([backend, path, names, promise](Worker &worker, StateStore *store) {
        std::ptrdiff_t start = -1;
        // The most recently played of the subfolders queued (the folders come newest first): where it
        // is, or the one after it when it has no next up.
        auto start_from = [&](const std::vector<FolderRecord> &folders) {
            for (const FolderRecord &folder : folders) {
                auto found = std::find(names.begin(), names.end(), last_part(folder.path));
                if (found == names.end()) continue;
                std::ptrdiff_t at = found - names.begin();
                if (!folder.next_up.empty()) {
                    start = at;
                } else if (static_cast<std::size_t>(at) + 1 < names.size()) {
                    start = at + 1;
                }
                return;
            }
        };
        std::vector<FolderRecord> folders;
        std::string message;
        bool read = store && store->folders_below(backend, path, folders, message);
        if (store && !read) worker.say("cannot read what was watched below " + path + ": " + message);
        // A show never played where it is now (moved, or reached through another backend) is found by
        // its folder's name, and its seasons by theirs; their files are then matched by name and size.
        if (read && folders.empty()) {
            if (!store->folders_in_folders_named(std::string(last_part(path)), folders, message)) {
                worker.say("cannot read what was watched below " + path + ": " + message);
            }
        }
        start_from(folders);
        promise->set_value(start);
    });
    return below;
}

std::ptrdiff_t Remember::start_below(const std::shared_ptr<Below> &below) {
    if (!below) return -1;
    std::ptrdiff_t start = -1;
    if (below->start.wait_for(LOOKUP_PATIENCE) == std::future_status::ready) start = below->start.get();
    flush_messages();
    return start;
}

void Remember::loading(std::int64_t entry) {
    auto found = starts_.find(entry);
    if (found == starts_.end()) return;
    double start = found->second;
    starts_.erase(found);
    Item item;
    if (!find(entry, item) || item.index >= item.context->items.size()) return;
    const std::string &name = item.context->items[item.index].name;
    // mpv's own start wins: the user's --start, a per-file start, or mpv's watch-later resume point
    // (loaded before this hook) all set the option; the plugin seeks only when none did.
    char *chosen = mpv_get_property_string(mpv_, "start");
    bool unset = !chosen || std::strcmp(chosen, "none") == 0;
    if (chosen) mpv_free(chosen);
    if (!unset) {
        log_(name + ": starts where mpv's own start option says, not at " + clock_text(start));
        return;
    }
    std::string seconds = std::to_string(start);
    if (mpv_set_property_string(mpv_, "file-local-options/start", seconds.c_str()) >= 0) {
        log_(name + ": resuming at " + clock_text(start));
    }
}

// MARK: - Playback

void Remember::on_event(const mpv_event &event) {
    switch (event.event_id) {
    case MPV_EVENT_START_FILE: {
        current_ = static_cast<const mpv_event_start_file *>(event.data)->playlist_entry_id;
        is_playing_ = find(current_, playing_);
        loaded_ = passed_ = false;
        break;
    }
    case MPV_EVENT_FILE_LOADED:
        loaded_ = true;
        break;
    case MPV_EVENT_PLAYBACK_RESTART:
        // After a seek, and when playback first starts (where a start option put it; at the
        // beginning, nothing is written).
        record_now();
        break;
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto *change = static_cast<const mpv_event_property *>(event.data);
        if (std::strcmp(change->name, "pause") == 0 && change->format == MPV_FORMAT_FLAG) {
            paused_ = *static_cast<const int *>(change->data) != 0;
            if (paused_ && loaded_) record_now();
        }
        break;
    }
    case MPV_EVENT_END_FILE: {
        const auto *end = static_cast<const mpv_event_end_file *>(event.data);
        if (is_playing_ && end->playlist_entry_id == current_ && unloaded_.entry == current_) {
            if (end->reason == MPV_END_FILE_REASON_EOF) {
                record(unloaded_.duration, unloaded_.duration, true);
            } else if (end->reason == MPV_END_FILE_REASON_STOP || end->reason == MPV_END_FILE_REASON_QUIT) {
                record(unloaded_.position, unloaded_.duration, false);
            }
        }
        unloaded_ = Snapshot();
        is_playing_ = loaded_ = false;
        current_ = -1;
        break;
    }
    default:
        break;
    }
    schedule();
}

void Remember::unloading() {
    if (!is_playing_ || !loaded_) return;
    unloaded_.entry = current_;
    unloaded_.position = number("time-pos", -1);
    unloaded_.duration = number("duration", 0);
}

void Remember::tick() {
    flush_messages();
    if (due_ != Clock::time_point::max() && Clock::now() >= due_) {
        record_now();
        schedule();
    }
}

double Remember::wait_seconds() const {
    if (due_ == Clock::time_point::max()) return -1;
    return std::max(0.0, std::chrono::duration<double>(due_ - Clock::now()).count());
}

// The next write while the file plays: in 30 s, or when it passes 90 % if that comes first.
void Remember::schedule() {
    if (!is_playing_ || !loaded_ || paused_) {
        due_ = Clock::time_point::max();
        return;
    }
    double wait = WRITE_EVERY_SECONDS;
    double position = number("time-pos", -1), duration = number("duration", 0), speed = number("speed", 1);
    if (!passed_ && position >= 0 && duration > 0 && speed > 0) {
        // Looked at again halfway there while it is far: the position need not run at the speed's
        // pace (an audio output's buffer, a stall).
        double until = (PLAYED_SHARE * duration - position) / speed;
        if (until >= 0) wait = std::min(wait, until > 0.5 ? until / 2 : until + 0.02);
    }
    auto next = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait));
    // A write already due for this stretch of playback stays due, and is made by tick().
    if (due_ == Clock::time_point::max() || next < due_) due_ = next;
}

void Remember::record_now() {
    if (!is_playing_ || !loaded_) return;
    double position = number("time-pos", -1), duration = number("duration", 0);
    if (duration > 0 && position > PLAYED_SHARE * duration) passed_ = true;
    due_ = Clock::time_point::max();
    record(position, duration, false);
}

// Posts the write of where the playing file stands. A file left in its first 5 % is not written: a
// look at a file is no play, and its item keeps what was stored (a resume point included).
void Remember::record(double position, double duration, bool ended) {
    if (!is_playing_ || !worker_ || worker_->failed()) return;
    if (!ended && (duration <= 0 || position < RESUME_SHARE * duration)) return;
    Progress progress;
    progress.position = ended ? duration : position;
    progress.duration = duration;
    progress.ended = ended;
    std::int64_t now = now_ms();
    worker_->post([context = playing_.context, index = playing_.index, progress, now](Worker &worker, StateStore *store) {
        if (!store || index >= context->items.size()) return;
        // The item's state under the store's rules, and so the folder's next up after this write.
        ItemState &state = context->states[index];
        if (progress.duration > 0) state.duration = progress.duration;
        if (progress.ended || (state.duration > 0 && progress.position > PLAYED_SHARE * state.duration)) {
            state.played = true;
            state.position = 0;
        } else {
            state.position = state.duration > 0 && progress.position < RESUME_SHARE * state.duration ? 0 : progress.position;
        }
        state.known = true;
        state.last_played_ms = now;
        std::ptrdiff_t next = tarvek_cli::next_up(context->states);
        context->folder.next_up = next >= 0 ? context->items[static_cast<std::size_t>(next)].name : std::string();
        context->folder.last_played_ms = now;
        std::string message;
        // What the store made of it, for the next up after the next write.
        ItemState recorded;
        if (!store->record(context->folder, context->items[index], progress, now, message, &recorded)) {
            worker.say_once("cannot record what was watched in " + context->folder.path + ": " + message);
            return;
        }
        state = recorded;
    });
}

void Remember::keep_only(const std::unordered_set<std::int64_t> &present) {
    // A folder none of whose entries is left is forgotten.
    folders_.erase(std::remove_if(folders_.begin(), folders_.end(),
                                  [&present](const Tracked &folder) {
                                      return std::none_of(folder.entries.begin(), folder.entries.end(),
                                                          [&present](const auto &entry) { return present.count(entry.first) > 0; });
                                  }),
                   folders_.end());
    for (auto i = starts_.begin(); i != starts_.end();) i = present.count(i->first) ? std::next(i) : starts_.erase(i);
}

std::string Remember::status() const {
    char text[300];
    std::snprintf(text, sizeof text,
                  "remembering took %.3f ms of the hook for the last folder (%zu items), its lookup %.3f ms on its own thread "
                  "(the hook's: %.3f ms for the items, %.3f ms waiting for the lookup, %.3f ms noting the entries)",
                  hook_ms_, last_items_, lookup_ms_, keys_ms_, wait_ms_, track_ms_);
    return text;
}

void Remember::finish() {
    if (is_playing_ && unloaded_.entry == current_) record(unloaded_.position, unloaded_.duration, false);
    is_playing_ = false;
    unloaded_ = Snapshot();
    worker_.reset();
}

}  // namespace tarvek_mpv

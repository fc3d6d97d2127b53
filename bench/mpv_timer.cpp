// The time from mpv's start to a complete playlist, for scripts/bench-mpv.sh.
//
//   tarvek_mpv_timer folder DIR COUNT CLIP
//       makes DIR with COUNT hard links to CLIP, named "Episode 1.mkv" to "Episode COUNT.mkv";
//   tarvek_mpv_timer time SOCKET COUNT OPERAND [MPV-OPTION]...
//       starts mpv headless and paused with the options and OPERAND, and prints the seconds until its
//       playlist holds COUNT entries and OPERAND is no longer its first entry (so that a folder's own
//       entry has been replaced and a file given alone has others queued before it). With a
//       --log-file=FILE option it then asks the plugin for its status and prints, after the seconds,
//       the milliseconds its remembering took on its own thread for the folder and its lookup on the
//       state store's thread;
//   tarvek_mpv_timer state DIR TOTAL
//       records TOTAL items in the state store ($XDG_STATE_HOME/tarvek/state.db): the files of the
//       local folder DIR (the first half of them played, the next one stopped at 0.4 s of 0.9 s), and
//       files of other folders for the rest.
#include "mpv_client.h"

#include "folder.h"
#include "listing.h"
#include "state.h"

#include <tarvek.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int make_folder(const std::string &dir, long count, const std::string &clip) {
    if (mkdir(dir.c_str(), 0755) != 0) {
        std::perror(dir.c_str());
        return 1;
    }
    for (long i = 1; i <= count; ++i) {
        std::string path = dir + "/Episode " + std::to_string(i) + ".mkv";
        if (link(clip.c_str(), path.c_str()) != 0) {
            std::perror(path.c_str());
            return 1;
        }
    }
    return 0;
}

int time_playlist(const std::string &socket, long count, const std::string &operand, std::vector<std::string> args) {
    for (const char *option : {"--no-config", "--idle=yes", "--pause", "--vo=null", "--ao=null", "--terminal=no"}) {
        args.insert(args.begin(), option);
    }
    args.push_back(operand);
    mpv_test::Mpv mpv;
    auto start = std::chrono::steady_clock::now();
    if (!mpv.start(socket, args)) {
        std::fprintf(stderr, "mpv_timer: %s\n", mpv.error().c_str());
        return 1;
    }
    bool complete = mpv_test::Mpv::wait_until(
        [&] { return mpv.int_property("playlist-count") == count && mpv.string_property("playlist/0/filename") != operand; },
        120, 2);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!complete) {
        std::fprintf(stderr, "mpv_timer: the playlist holds %lld entries, not %ld\n", mpv.int_property("playlist-count"),
                     count);
        return 1;
    }
    std::string log_file;
    for (const std::string &arg : args) {
        if (arg.rfind("--log-file=", 0) == 0) log_file = arg.substr(std::strlen("--log-file="));
    }
    if (log_file.empty()) {
        std::printf("%.3f\n", seconds);
        return 0;
    }
    // "... remembering took H ms of the hook for the last folder (N items), its lookup L ms ...".
    mpv.command({"script-message-to", "tarvek", "status"});
    double hook = -1, lookup = -1;
    mpv_test::Mpv::wait_until([&] {
        std::ifstream in(log_file);
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::size_t at = text.find("remembering took ");
        if (at == std::string::npos) return false;
        std::size_t items = 0;
        return std::sscanf(text.c_str() + at, "remembering took %lf ms of the hook for the last folder (%zu items), its lookup %lf",
                           &hook, &items, &lookup) == 3;
    });
    std::printf("%.3f %.3f %.3f\n", seconds, hook, lookup);
    return 0;
}

int record_state(const std::string &dir, long total) {
    using namespace tarvek_cli;
    std::string absolute, notice, message;
    Folder folder;
    if (!absolute_path(dir, absolute) || !list_folder(absolute, folder)) {
        std::perror(dir.c_str());
        return 1;
    }
    write_listing_into(folder);
    if (tarvek_set_backend_id("local") != TARVEK_STATUS_OK || tarvek_set_folder_path(absolute.c_str()) != TARVEK_STATUS_OK ||
        tarvek_load_listing(folder.names.c_str()) != TARVEK_STATUS_OK || tarvek_sort(TARVEK_SORT_NATURAL, 0) != TARVEK_STATUS_OK) {
        std::fprintf(stderr, "mpv_timer: %s\n", tarvek_last_error());
        return 1;
    }
    FolderRecord record;
    record.backend = "local";
    record.path = absolute;
    record.resume_key = tarvek_cli::folder_resume_key();
    std::vector<ItemKey> items;
    char id[16];
    for (std::int32_t i = 0; i < tarvek_count(); ++i) {
        tarvek_item_id(i, id, sizeof id);
        items.push_back({id, tarvek_name(i), tarvek_size(i)});
    }
    StateStore store;
    if (!store.open(StateStore::default_file(), notice, message)) {
        std::fprintf(stderr, "mpv_timer: %s\n", message.c_str());
        return 1;
    }
    std::int64_t now = 1700000000000;
    std::size_t half = items.size() / 2;
    for (std::size_t i = 0; i <= half && i < items.size(); ++i) {
        record.next_up = i + 1 <= half && i + 1 < items.size() ? items[i + 1].name : items[i].name;
        Progress progress{i < half ? 0.9 : 0.4, 0.9, i < half};
        if (!store.record(record, items[i], progress, ++now, message)) {
            std::fprintf(stderr, "mpv_timer: %s\n", message.c_str());
            return 1;
        }
    }
    // The others: folders of 100 files each, one play each.
    for (long n = static_cast<long>(half) + 1; n < total; ++n) {
        FolderRecord other;
        other.backend = "local";
        other.path = "/media/Other " + std::to_string(n / 100);
        other.resume_key = "other-" + std::to_string(n / 100);
        ItemKey item{std::to_string(1000000000 + n), "Other item " + std::to_string(n) + ".mkv", 1000 + n};
        if (!store.record(other, item, Progress{0.9, 0.9, true}, ++now, message)) {
            std::fprintf(stderr, "mpv_timer: %s\n", message.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "folder") return make_folder(args[1], std::atol(args[2].c_str()), args[3]);
    if (args.size() == 3 && args[0] == "state") return record_state(args[1], std::atol(args[2].c_str()));
    if (args.size() >= 4 && args[0] == "time") {
        return time_playlist(args[1], std::atol(args[2].c_str()), args[3], std::vector<std::string>(args.begin() + 4, args.end()));
    }
    std::fprintf(stderr, "usage: tarvek_mpv_timer folder DIR COUNT CLIP | time SOCKET COUNT OPERAND [MPV-OPTION]... | state DIR TOTAL\n");
    return 2;
}

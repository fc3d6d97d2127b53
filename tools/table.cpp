// The table layout of the folder view: its head lines, the columns fitted to a terminal's width, the
// rows in the view's order, and the counts and cue sheets below them.
#include "view.h"

#include "console.h"
#include "listing.h"

#include <tarvek.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace tarvek_cli {

namespace {

std::string human_size(std::int64_t size) {
    if (size < 0) return "-";
    static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = static_cast<double>(size);
    int unit = 0;
    // A value that one decimal rounds up to 1024 is shown in the next unit.
    while ((unit == 0 ? value >= 1024 : value >= 1023.95) && unit < 5) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return text;
}

// The local time of a modification time, the last one kept: the files of a folder often share it.
const std::string &local_time(std::int64_t mtime_ms) {
    static bool cached = false;
    static std::int64_t last_seconds = 0;
    static std::string last_text = "-";
    static const std::string absent = "-";
    if (mtime_ms == NO_TIME) return absent;
    // Whole seconds, rounded down: before 1970 too.
    std::int64_t seconds = mtime_ms / 1000 - (mtime_ms % 1000 < 0 ? 1 : 0);
    if (cached && seconds == last_seconds) return last_text;
    struct tm parts;
    char text[32];
    if (!local_time_of(static_cast<std::time_t>(seconds), parts) ||
        !std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts)) {
        return absent;
    }
    cached = true;
    last_seconds = seconds;
    last_text = text;
    return last_text;
}

std::string key_text(int (*key)(char *, std::size_t)) {
    std::vector<char> text(8192);
    return key(text.data(), text.size()) == TARVEK_STATUS_OK ? std::string(text.data())
                                                              : "(" + escaped(tarvek_last_error()) + ")";
}

// Why the library cannot take a name, for the kind column of --all.
const char *refusal_words(std::string_view name) {
    return name.find('\\') != std::string_view::npos ? "\\ in name" : "not UTF-8";
}

// The order of the rows that the library's view does not hold (folders, and with --all the files it
// does not present): by the same key as the view, ties by natural order, then listing order.
void sort_rows(const Folder &folder, int key, bool desc, std::vector<std::uint32_t> &rows) {
    auto number = [&](std::uint32_t i) {
        const Entry &entry = folder.entries[i];
        std::int64_t value = key == TARVEK_SORT_SIZE ? entry.size : entry.mtime_ms;
        return value < 0 ? 0 : value;
    };
    auto before = [&](std::uint32_t a, std::uint32_t b) {
        if (key == TARVEK_SORT_BYTEWISE) return folder.name(a) < folder.name(b);
        if (key == TARVEK_SORT_SIZE || key == TARVEK_SORT_MTIME) {
            if (number(a) != number(b)) return number(a) < number(b);
        }
        return tarvek_natural_cmp(folder.c_name(a), folder.c_name(b)) < 0;
    };
    if (desc) {
        std::stable_sort(rows.begin(), rows.end(), [&](std::uint32_t a, std::uint32_t b) { return before(b, a); });
    } else {
        std::stable_sort(rows.begin(), rows.end(), before);
    }
}

// One row of the table: a folder, a presented file (with its position in the view), or with --all a
// file that is not presented.
struct Row {
    std::int32_t position = -1;
    Role role = ROLE_FOLDER;
    std::string mark;  // what was played: "next", "40%", "played"
    std::string_view name;
    const char *kind = "";
    std::int64_t size = -1;
    std::int64_t mtime_ms = -1;
};

// The folder view: a head of lines about the folder, the table (folders, presented files, and with
// --all the other files), the count of the files not presented, and the audio file of each cue
// sheet. In a terminal every line but the resume keys (printed whole, to be copied) fits its width;
// elsewhere names are printed whole.
class ViewPrinter {
    // In a terminal, columns are given up before names get narrower than MIN_NAME, and nothing makes
    // them narrower than NAME_FLOOR.
    static constexpr std::size_t MIN_NAME = 20;
    static constexpr std::size_t NAME_FLOOR = 8;
    enum Column { NUMBER, ROLE, NAME, STATE, KIND, SIZE, MODIFIED, ID, COLUMNS };

public:
    ViewPrinter(const Folder &folder, const View &view, const Options &options, const std::string &absolute,
                const BrowseState &state)
        : folder_(folder),
          view_(view),
          options_(options),
          absolute_(absolute),
          state_(state),
          columns_(terminal_columns(1)) {
        for (std::size_t i = 0; i < folder.entries.size(); ++i) {
            if (folder.entries[i].listed()) positions_.push_back(static_cast<std::uint32_t>(i));
        }
    }

    void print(int action) {
        print_head(action);
        collect_rows();
        if (folders_.empty() && tarvek_count() == 0 && others_.empty()) {
            line_ = "\nno files to present\n";
            out().write(line_);
        } else {
            measure();
            out().write('\n');
            print_header();
            for_each_row([this](const Row &row) { print_row(row); });
        }
        print_counts();
        print_cue_sheets();
    }

private:
    // The part of a line that holds a name: the whole width of a terminal but `taken` columns.
    std::size_t room(std::size_t taken) const {
        if (columns_ == 0) return SIZE_MAX;
        return columns_ > taken + 1 ? columns_ - taken : 1;
    }

    // A piece of a head line: a word of the program's own, a name or path (escaped, and shortened in
    // the middle when wider than a line), or a key (printable, split over lines when wider than one,
    // so that all of it is shown). `suffix` follows it without a space.
    enum PartKind { PART_WORD, PART_NAME, PART_KEY };
    struct Part {
        PartKind kind;
        std::string_view text;  // printable for words and keys, raw for names
        std::string suffix;
    };

    // Writes a head line: the label in 9 columns and the parts separated by spaces; in a terminal the
    // parts wrap onto lines of their own, indented as the first, at the spaces between them.
    void head_line(const char *label, const std::vector<Part> &parts) {
        std::string line = label;
        line.resize(9, ' ');
        const std::size_t width = room(9);
        std::size_t used = 0;
        auto place = [&](const std::string &text, std::size_t text_width) {
            if (used > 0 && used + 1 + text_width > width) {
                line += "\n         ";
                used = 0;
            } else if (used > 0) {
                line += ' ';
                ++used;
            }
            line += text;
            used += text_width;
        };
        for (const Part &part : parts) {
            std::size_t suffix_width = text_width(part.suffix);
            std::size_t fit = width > suffix_width ? width - suffix_width : 1;
            if (part.kind == PART_NAME) {
                Shown shown = fitted(part.text, fit);
                place(shown.text + part.suffix, shown.width + suffix_width);
            } else if (part.kind == PART_KEY && columns_ > 0 && part.text.size() + suffix_width > width) {
                // Keys are ASCII: split them by bytes, the last piece leaving room for the suffix.
                std::string_view rest = part.text;
                while (rest.size() + suffix_width > width) {
                    std::size_t piece = std::min(rest.size(), width);
                    if (used > 0) place("", width);  // starts a line of its own
                    line += std::string(rest.substr(0, piece));
                    used = piece;
                    rest.remove_prefix(piece);
                }
                place(std::string(rest) + part.suffix, rest.size() + suffix_width);
            } else {
                place(std::string(part.text) + part.suffix, text_width(part.text) + suffix_width);
            }
        }
        out().write(line + "\n");
    }

    void print_head(int action) {
        head_line("folder", {{PART_NAME, absolute_, ""}, {PART_WORD, "(backend", ""}, {PART_NAME, tarvek_backend_id(), ")"}});
        head_line("action", {{PART_WORD, ACTION_NAMES[action >= 0 && action <= TARVEK_ERROR ? action : TARVEK_ERROR], ""}});
        if (action == TARVEK_ERROR && tarvek_listing_error_name()) {
            head_line("error", {{PART_NAME, tarvek_listing_error_name(), ""}});
        }
        std::string visible = std::to_string(view_.visible_files), hidden = std::to_string(view_.files - view_.visible_files);
        head_line("files", {{PART_WORD, visible, ""}, {PART_WORD, "visible,", ""}, {PART_WORD, hidden, ""}, {PART_WORD, "hidden", ""}});
        int32_t subs = tarvek_subs_folder_index();
        if (subs >= 0) {
            std::string position = std::to_string(subs) + ")";
            head_line("subs", {{PART_NAME, folder_.name(entry_at(subs)), "/"},
                               {PART_WORD, "(listing", ""},
                               {PART_WORD, "position", ""},
                               {PART_WORD, position, ""}});
        } else {
            head_line("subs", {{PART_WORD, "none", ""}});
        }
        std::string resume = key_text(tarvek_resume_key), legacy = key_text(tarvek_legacy_resume_key);
        head_line("resume", {{PART_KEY, resume, ""}, {PART_WORD, "(legacy", ""}, {PART_KEY, legacy, ")"}});
    }

    void collect_rows() {
        int key = options_.sort.empty() ? TARVEK_SORT_NATURAL : sort_code(options_.sort);
        for (std::size_t i = 0; i < folder_.entries.size(); ++i) {
            if (folder_.entries[i].type == TYPE_FOLDER) {
                folders_.push_back(static_cast<std::uint32_t>(i));
            } else if (options_.all && view_.roles[i] != ROLE_PRESENTED) {
                others_.push_back(static_cast<std::uint32_t>(i));
            }
        }
        sort_rows(folder_, key, options_.desc, folders_);
        sort_rows(folder_, key, options_.desc, others_);
        subs_ = tarvek_subs_folder_index();
        if (subs_ >= 0) subs_ = static_cast<std::int32_t>(entry_at(subs_));
    }

    const char *folder_kind(std::uint32_t index) const {
        std::string_view name = folder_.name(index);
        if (static_cast<std::int32_t>(index) == subs_) return "subs folder";
        if (name.size() == 4 && std::equal(name.begin(), name.end(), "BDMV", [](char a, char b) {
                return (a >= 'a' && a <= 'z' ? a - 'a' + 'A' : a) == b;
            })) {
            return "disc folder";
        }
        return "folder";
    }

    // Calls `emit` for every row in the table's order. The library's view is read in place, twice
    // (once to measure, once to print), so no row is held.
    template <class Emit>
    void for_each_row(Emit &&emit) {
        Row row;
        for (std::uint32_t index : folders_) {
            const Entry &entry = folder_.entries[index];
            row = Row{-1, ROLE_FOLDER, {}, folder_.name(index), folder_kind(index), -1, entry.mtime_ms};
            emit(row);
        }
        for (int32_t i = 0, count = tarvek_count(); i < count && !out().failed(); ++i) {
            int kind = tarvek_kind(i);
            // Size and time as listed: the library gives -1 for an absent time, which is also a time.
            std::string_view name = tarvek_name(i);
            std::ptrdiff_t listed = folder_.find(name);
            std::int64_t mtime_ms = listed >= 0 ? folder_.entries[static_cast<std::size_t>(listed)].mtime_ms : NO_TIME;
            row = Row{i, ROLE_PRESENTED, state_.mark(i), name, KIND_NAMES[kind >= 0 && kind <= 7 ? kind : 7], tarvek_size(i),
                      mtime_ms};
            emit(row);
        }
        for (std::uint32_t index : others_) {
            const Entry &entry = folder_.entries[index];
            int kind = view_.kinds[index];
            const char *kind_text = kind >= 0                           ? KIND_NAMES[kind]
                                    : view_.roles[index] == ROLE_REFUSED ? refusal_words(folder_.name(index))
                                                                         : "-";
            row = Row{-1, view_.roles[index], {}, folder_.name(index), kind_text, entry.size, entry.mtime_ms};
            emit(row);
        }
    }

    void measure() {
        width_[NUMBER] = 1;
        width_[ROLE] = 4;
        width_[NAME] = 4;
        width_[STATE] = 5;
        width_[KIND] = 4;
        width_[SIZE] = 4;
        width_[MODIFIED] = 8;
        std::int32_t count = tarvek_count();
        // An identifier has at most 10 digits.
        width_[ID] = count > 0 ? 10 : 2;
        if (count > 0) width_[NUMBER] = std::to_string(count - 1).size();
        bool marks = false;
        for_each_row([this, &marks](const Row &row) {
            width_[ROLE] = std::max(width_[ROLE], std::strlen(ROLE_NAMES[row.role]));
            width_[STATE] = std::max(width_[STATE], row.mark.size());
            marks = marks || !row.mark.empty();
            width_[NAME] = std::max(width_[NAME], shown_width(row.name) + (row.role == ROLE_FOLDER));
            width_[KIND] = std::max(width_[KIND], std::strlen(row.kind));
            width_[SIZE] = std::max(width_[SIZE], human_size(row.size).size());
            if (row.mtime_ms != NO_TIME) width_[MODIFIED] = 19;
        });
        // The state column when something of the folder was played.
        for (int c = 0; c < COLUMNS; ++c) shown_[c] = (c != ROLE || options_.all) && (c != STATE || marks);
        auto taken = [this] {
            std::size_t sum = 0;
            for (int c = 0; c < COLUMNS; ++c) sum += c != NAME && shown_[c] ? width_[c] + 2 : 0;
            return sum;
        };
        // A terminal too narrow for the names gives up the columns a person needs least, in this order.
        for (Column c : {MODIFIED, ID, SIZE, KIND, STATE}) {
            if (columns_ == 0 || columns_ >= taken() + std::min(width_[NAME], MIN_NAME)) break;
            shown_[c] = false;
        }
        // However narrow the terminal, a folder's name keeps a column (its ellipsis) besides its '/'.
        width_[NAME] = std::max(std::min(width_[NAME], room(taken())), folders_.empty() ? std::size_t{1} : std::size_t{2});
    }

    // Writes one line of the table: each shown column padded to its width (numbers to the right,
    // texts to the left), two spaces between columns, nothing after the last.
    void print_cells(const std::string_view (&texts)[COLUMNS], std::size_t name_columns) {
        line_.clear();
        int last = COLUMNS - 1;
        while (last > 0 && !shown_[last]) --last;
        for (int c = 0; c <= last; ++c) {
            if (!shown_[c]) continue;
            std::size_t columns = c == NAME ? name_columns : texts[c].size();
            std::size_t fill = width_[c] > columns ? width_[c] - columns : 0;
            bool right = c == NUMBER || c == SIZE;
            if (right) line_.append(fill, ' ');
            line_.append(texts[c]);
            if (c == last) break;
            if (!right) line_.append(fill, ' ');
            line_ += "  ";
        }
        line_ += '\n';
        out().write(line_);
    }

    void print_header() {
        const std::string_view texts[COLUMNS] = {"#", "role", "name", "state", "kind", "size", "modified", "id"};
        print_cells(texts, 4);
    }

    void print_row(const Row &row) {
        bool is_folder = row.role == ROLE_FOLDER;
        Shown name = fitted(row.name, width_[NAME] - is_folder);
        if (is_folder) {
            name.text += '/';
            ++name.width;
        }
        char id[16] = "-";
        if (row.position >= 0 && shown_[ID] && view_.ids && tarvek_item_id(row.position, id, sizeof id) != TARVEK_STATUS_OK) {
            std::strcpy(id, "-");
        }
        std::string number = row.position >= 0 ? std::to_string(row.position) : "";
        if (row.position >= 0 && row.kind == KIND_NAMES[TARVEK_KIND_CUE]) cue_sheets_.push_back(row.position);
        std::string size = human_size(row.size);
        const std::string_view texts[COLUMNS] = {number, ROLE_NAMES[row.role], name.text, row.mark, row.kind,
                                                 size,   local_time(row.mtime_ms), id};
        print_cells(texts, name.width);
    }

    void print_counts() {
        static const char *const singular[] = {"subtitle", "picture", "unsupported"};
        static const char *const plural[] = {"subtitles", "pictures", "unsupported"};
        std::vector<std::string> counts;
        auto count = [&](std::size_t n, const char *one, const char *more) {
            if (n > 0) counts.push_back(std::to_string(n) + " " + (n == 1 ? one : more));
        };
        for (int g = 0; g < 3; ++g) count(view_.not_presented[g], singular[g], plural[g]);
        count(view_.special, "special file", "special files");
        count(view_.refused, "refused name", "refused names");
        count(view_.hidden, "hidden", "hidden");
        if (counts.empty()) counts.push_back("none");
        // A count is never split over lines; the lines break between counts.
        std::vector<std::string> words;
        for (std::size_t c = 0; c < counts.size(); ++c) words.push_back(counts[c] + (c + 1 < counts.size() ? "," : ""));
        if (counts[0] != "none" && !options_.all) {
            words.push_back("(--all");
            words.push_back("lists");
            words.push_back("them)");
        }
        std::vector<Part> parts;
        for (const std::string &word : words) parts.push_back({PART_WORD, word, ""});
        head_line("others", parts);
    }

    void print_cue_sheets() {
        for (std::int32_t position : cue_sheets_) {
            if (out().failed()) return;
            std::string_view name = tarvek_name(position);
            std::ptrdiff_t listed = folder_.find(name);
            if (listed < 0) continue;
            auto at = std::lower_bound(positions_.begin(), positions_.end(), static_cast<std::uint32_t>(listed));
            std::int32_t audio = tarvek_cue_audio_index(static_cast<std::int32_t>(at - positions_.begin()));
            if (audio >= 0) {
                head_line("cue", {{PART_NAME, name, ""}, {PART_WORD, "plays", ""}, {PART_NAME, folder_.name(entry_at(audio)), ""}});
            } else {
                head_line("cue", {{PART_NAME, name, ""}, {PART_WORD, "plays", ""}, {PART_WORD, "nothing:", ""}, {PART_WORD, "no", ""},
                                  {PART_WORD, "audio", ""}, {PART_WORD, "file", ""}});
            }
        }
    }

    const Folder &folder_;
    const View &view_;
    const Options &options_;
    const std::string &absolute_;
    const BrowseState &state_;
    std::size_t columns_;  // the terminal's width, 0 when standard output is not a terminal
    std::vector<std::uint32_t> folders_, others_;
    std::vector<std::int32_t> cue_sheets_;
    std::int32_t subs_ = -1;  // the entry of the subtitle folder, or -1
    // The entry at each position of the listing: the entries it leaves out are not counted.
    std::vector<std::uint32_t> positions_;

    std::size_t entry_at(std::int32_t position) const { return positions_[static_cast<std::size_t>(position)]; }
    std::size_t width_[COLUMNS] = {};
    bool shown_[COLUMNS] = {};
    std::string line_;
};

}  // namespace

void print_view(const Folder &folder, const View &view, const Options &options, const std::string &absolute,
                int action, const BrowseState &state) {
    ViewPrinter(folder, view, options, absolute, state).print(action);
}

}  // namespace tarvek_cli

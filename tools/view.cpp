#include "view.h"

#include "console.h"
#include "listing.h"

#include <tarvek.h>

#include <cerrno>
#include <cstring>

namespace tarvek_cli {

namespace {

// The role of an entry that is no file or folder, by its type.
Role role_of_type(int type) {
    return type == TYPE_FIFO ? ROLE_FIFO : type == TYPE_SOCKET ? ROLE_SOCKET : type == TYPE_DEVICE ? ROLE_DEVICE : ROLE_REFUSED;
}

// The kinds that are never presented, and the roles of their visible files.
bool presented_kind(int kind) {
    return kind != TARVEK_KIND_SUBTITLE && kind != TARVEK_KIND_PICTURE && kind != TARVEK_KIND_UNSUPPORTED;
}
Role role_of_kind(int kind) {
    return kind == TARVEK_KIND_SUBTITLE ? ROLE_SUBTITLE : kind == TARVEK_KIND_PICTURE ? ROLE_PICTURE : ROLE_UNSUPPORTED;
}

// Finds out, before the folder's own listing is loaded, which of its subtitle, picture and
// unsupported files are hidden: the library has no such question for a file it does not present, so
// each group is loaded as a listing of its own and counted (and, with `each`, split until every file
// is known). Returns false when the library fails.
bool find_hidden_others(const Folder &folder, View &view, bool each) {
    std::vector<std::uint32_t> groups[3];
    for (std::size_t i = 0; i < folder.entries.size(); ++i) {
        int kind = view.kinds[i];
        if (kind >= 0 && !presented_kind(kind)) groups[role_of_kind(kind) - ROLE_SUBTITLE].push_back(static_cast<std::uint32_t>(i));
    }
    for (int g = 0; g < 3; ++g) {
        if (groups[g].empty()) continue;
        std::int64_t visible = visible_among(folder, groups[g].data(), groups[g].size());
        if (visible < 0 || (each && !find_hidden(folder, groups[g].data(), groups[g].size(), visible,
                                                [&view](std::uint32_t i) { view.roles[i] = ROLE_HIDDEN; }))) {
            return false;
        }
        view.not_presented[g] = static_cast<std::size_t>(visible);
    }
    return true;
}

// The first few of `names`, escaped and quoted, and how many more there are of `count`.
std::string some_names(const std::vector<std::string> &names, std::size_t count) {
    std::string text;
    for (const std::string &name : names) text += (text.empty() ? "\"" : ", \"") + fitted(name, 60, true).text + "\"";
    if (count > names.size()) text += " and " + std::to_string(count - names.size()) + " more";
    return text;
}

// The warnings about a listed folder: the names the library cannot take, and the entries whose type
// or attributes could not be read. Returns whether the second kind was warned of, which makes the
// exit status 1 as it does for ls.
bool warn_about(const std::string &dir, const Folder &folder) {
    if (folder.left_out > 0) {
        message("warning: " + dir + ": " + std::to_string(folder.left_out) +
                (folder.left_out == 1 ? " name" : " names") +
                " with a '\\' or not valid UTF-8, which the library cannot take, left out of the listing "
                "(--all shows them): " +
                some_names(folder.left_out_first, folder.left_out));
    }
    if (folder.unreadable == 0) return false;
    message("warning: " + dir + ": cannot read the attributes of " + std::to_string(folder.unreadable) +
            (folder.unreadable == 1 ? " entry (" : " entries (") + std::strerror(folder.unreadable_error) +
            "), shown without size and time: " + some_names(folder.unreadable_first, folder.unreadable));
    return true;
}

}  // namespace

int browse(const Options &options) {
    std::string dir = options.operand_given ? options.operand : ".";
    std::string shown_dir = shown_operand(dir);
    if (int status = apply_rules(options)) return status;

    std::string absolute;
    Folder folder;
    {
        Progress progress(dir);
        if (dir.empty()) errno = ENOENT;
        if (dir.empty() || !absolute_path(dir, absolute) || !list_folder(dir, folder, &progress)) {
            int error = errno;
            progress.done();
            message(shown_dir + ": cannot list the folder: " + error_text(error));
            return EXIT_FAILED;
        }
    }
    int exit_status = warn_about(shown_dir, folder) ? EXIT_FAILED : 0;
    if (folder.count() > TARVEK_MAX_ITEMS) {
        message(shown_dir + ": " + std::to_string(folder.count()) + " files and folders, more than the " +
                std::to_string(TARVEK_MAX_ITEMS) + " a listing may hold");
        return EXIT_FAILED;
    }
    const std::string backend = options.backend_given ? options.backend : "local";
    const std::string context = context_problem(backend, absolute);

    View view;
    if (!options.json) {
        view.kinds.resize(folder.entries.size());
        if (options.all) view.roles.resize(folder.entries.size());
        for (std::size_t i = 0; i < folder.entries.size(); ++i) {
            const Entry &entry = folder.entries[i];
            if (!entry.listed()) {
                view.kinds[i] = -2;
                (entry.type == TYPE_REFUSED ? view.refused : view.special) += 1;
                if (options.all) view.roles[i] = role_of_type(entry.type);
                continue;
            }
            if (entry.folder) {
                view.kinds[i] = -1;
                if (options.all) view.roles[i] = ROLE_FOLDER;
                continue;
            }
            ++view.files;
            int kind = tarvek_classify(folder.c_name(i));
            view.kinds[i] = static_cast<std::int8_t>(kind);
            if (options.all) view.roles[i] = presented_kind(kind) ? ROLE_PRESENTED : role_of_kind(kind);
        }
        // The others past those kept are counted too.
        view.special += folder.special_not_kept;
        view.refused = folder.left_out;
        if (!find_hidden_others(folder, view, options.all)) return library_error(shown_dir, TARVEK_STATUS_NO_MEMORY);
    }

    int status;
    if ((status = tarvek_set_backend_id(backend.c_str())) != TARVEK_STATUS_OK ||
        (status = tarvek_set_folder_path(absolute.c_str())) != TARVEK_STATUS_OK) {
        return library_error(shown_dir, status);
    }
    write_listing_into(folder);
    if (int failed = load(shown_dir, folder.names.c_str())) return failed;
    end_names_in_place(folder);
    if ((status = tarvek_sort(options.sort.empty() ? TARVEK_SORT_NATURAL : sort_code(options.sort), options.desc)) !=
        TARVEK_STATUS_OK) {
        return library_error(shown_dir, status);
    }
    // What was played, when the state database can be read; the folder is shown as it is otherwise.
    BrowseState state;
    if (context.empty()) state.read(options, shown_dir);
    if (options.json) {
        status = print_result(shown_dir, true, context, &state);
        return status != 0 ? status : exit_status;
    }

    // Every visible file is presented or counted among the others; the rest are hidden. With --all,
    // the files of presented kinds that the view leaves out are the hidden ones.
    view.visible_files = static_cast<std::size_t>(tarvek_count()) + view.not_presented[0] + view.not_presented[1] +
                         view.not_presented[2];
    view.hidden = view.files - view.visible_files;
    if (options.all) {
        std::vector<bool> in_view(folder.entries.size());
        for (std::int32_t i = 0; i < tarvek_count(); ++i) {
            std::ptrdiff_t listed = folder.find(tarvek_name(i));
            if (listed >= 0) in_view[static_cast<std::size_t>(listed)] = true;
        }
        for (std::size_t i = 0; i < folder.entries.size(); ++i) {
            if (view.roles[i] == ROLE_PRESENTED && !in_view[i]) view.roles[i] = ROLE_HIDDEN;
        }
    }
    // Identifiers hash the context, and a context that is not UTF-8 has none: the view shows none, and
    // says why as --json does.
    if (!context.empty()) {
        view.ids = false;
        message("warning: " + shown_dir + ": no identifiers: " + context);
        exit_status = EXIT_FAILED;
    }

    // The same rule as the result document's action, so that the view and --json always agree.
    int action = folder.listed_count() == 0 ? TARVEK_DESCEND : tarvek_decide(options.no_disc ? 0 : 1);
    print_view(folder, view, options, absolute, action, state);
    return exit_status;
}

}  // namespace tarvek_cli

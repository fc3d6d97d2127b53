// The command line of the command-line host: its commands and options as CLI11 reads them, the
// mistakes that CLI11 would explain badly told first, and the command run.
#include "program.h"

#include "console.h"

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#ifndef TARVEK_VERSION
#error "TARVEK_VERSION, the project's version, is defined by the build"
#endif

namespace tarvek_cli {

namespace {

// The options that order and filter the view, which browse and result share.
void add_view_options(CLI::App *command, Options &options, const std::string &sort_help) {
    // CLI11 refuses any key outside these four names, which are the SORT_KEYS names in the same
    // order, so sort_code finds every accepted key. An empty sort means no --sort was given, which
    // the check after parsing relies on for result.
    command->add_option("--sort", options.sort, sort_help)
        ->type_name("KEY")
        ->check(CLI::IsMember({"natural", "bytewise", "size", "mtime"}));
    // CLI11 accepts --desc without --sort; for result, run() refuses that pair after parsing.
    command->add_flag("--desc", options.desc, "Sort in descending order");
    // One pattern for each --hide, as the help and the manual page say: a second word is an operand.
    command->add_option("--hide", options.hide, "One hidden-name rule ('*', '?'); repeat --hide for more; replaces the defaults")
        ->type_name("PATTERN")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->allow_extra_args(false);
}

}  // namespace

// Builds the CLI11 command tree over one shared Options, then scans argv for mistakes CLI11 would
// misreport, then parses. After parsing it checks option pairs CLI11 cannot express, sets the
// *_given flags from the option counts, and runs the one command that was parsed. Returns 0, the
// command's status, or EXIT_USAGE.
int run(int argc, char **argv) {
    CLI::App app("tarvek shows a folder as a media player's folder browser sees it, through the tarvek library.",
                 "tarvek");
    // On --version, CLI11 throws CallForVersion carrying this text; the catch below prints its
    // what() and returns 0.
    app.set_version_flag("--version", std::string("tarvek ") + TARVEK_VERSION, "Print the version and exit");
    // Exactly one command: with none, parse throws a ParseError, which becomes a usage error.
    app.require_subcommand(1);
    // A path such as /media is an operand on Windows too, not an option.
    app.allow_windows_style_options(false);
    app.get_formatter()->column_width(30);
    app.footer("Exit status: 0 on success, 1 on a failure (one line on standard error), 2 on a usage error.\n"
               "Run 'tarvek COMMAND --help' for a command's options; 'man tarvek' tells everything.");

    // Several commands write the same fields (operand, json, backend, state). Since exactly one
    // command is parsed, only that command's values end up set.
    Options options;

    CLI::App *browse_command = app.add_subcommand("browse", "Show a folder as a media player sees it");
    // The empty type_name keeps the help from printing a type after DIR. DIR may be left out;
    // browse decides what an empty operand means.
    browse_command->add_option("DIR", options.operand, "The folder (default: the current folder)")->type_name("");
    add_view_options(browse_command, options, "Sort by natural (the default), bytewise, size or mtime");
    // --json excludes --no-disc and --all when they are on, which CLI11's excludes cannot tell from
    // "--json=no": run() checks it.
    browse_command->add_flag("--json", options.json, "Print the result document, pretty-printed, instead of the view");
    browse_command->add_flag("--no-disc", options.no_disc, "Decide without looking for a Blu-ray BDMV folder");
    browse_command->add_flag("--all", options.all, "List every entry with its role, hidden ones included");
    browse_command->add_option("--backend", options.backend, "The backend identifier (default: local)")
        ->type_name("ID");
    browse_command->footer(
        "Lists DIR and shows the action that opening it takes, its subfolders, the files it presents with\n"
        "their identifiers, and a count of the others (subtitles, pictures, unsupported, hidden). Bytes of a\n"
        "name that could act on a terminal are shown escaped (\\n, \\e, \\xff, ...). In a terminal, rows fit\n"
        "its width; piped, names are printed whole. --json excludes --no-disc and --all: the result document\n"
        "always looks for a disc folder and holds the presented files alone.");

    // --state is declared separately on browse, history, forget and state; state_given later
    // combines all four counts.
    browse_command->add_option("--state", options.state, "The state database (default: $XDG_STATE_HOME/tarvek/state.db)")
        ->type_name("FILE");

    // What was played: the state store's commands.
    CLI::App *history_command = app.add_subcommand("history", "List the folders played most recently, with their next up");
    history_command->add_flag("--json", options.json, "Print a JSON document instead");
    // The range check refuses 0 and anything above a million; without --limit the Options default
    // of 20 stays.
    history_command->add_option("--limit", options.limit, "At most N folders (default: 20)")
        ->type_name("N")
        ->check(CLI::Range(std::size_t{1}, std::size_t{1000000}));
    history_command->add_option("--state", options.state, "The state database (default: $XDG_STATE_HOME/tarvek/state.db)")
        ->type_name("FILE");
    CLI::App *forget_command = app.add_subcommand("forget", "Forget what was played in FOLDER, or everything");
    // Both FOLDER and --all are optional here; forget() decides what is required.
    forget_command->add_option("FOLDER", options.operand, "The folder, as browse takes it")->type_name("");
    forget_command->add_flag("--all", options.forget_all, "Forget everything");
    forget_command->add_option("--backend", options.backend, "The backend identifier (default: local)")
        ->type_name("ID");
    forget_command->add_option("--state", options.state, "The state database (default: $XDG_STATE_HOME/tarvek/state.db)")
        ->type_name("FILE");
    CLI::App *state_app = app.add_subcommand("state", "Export what was played as JSON, or import (merge) such a document");
    // ACTION is checked against export and import. FILE is accepted for both, and the check after
    // parsing refuses it for export.
    state_app->add_option("ACTION", options.state_action, "export, or import")
        ->required()
        ->type_name("")
        ->check(CLI::IsMember({"export", "import"}));
    state_app->add_option("FILE", options.operand, "import: the document, '-' for standard input (the default)")
        ->type_name("");
    state_app->add_option("--state", options.state, "The state database (default: $XDG_STATE_HOME/tarvek/state.db)")
        ->type_name("FILE");
    state_app->footer(
        "export prints the whole state as one JSON document; import merges one in: for every file and folder\n"
        "the record played last wins. A document that cannot be read changes nothing.");

    CLI::App *result_command = app.add_subcommand("result", "Print the result document of a listing document");
    result_command->add_option("FILE", options.operand, "The listing document, '-' for standard input (the default)")
        ->type_name("");
    result_command->footer(
        "A listing document is an array of items ({\"name\", \"path\", \"folder\", \"size\", \"mtime_ms\"}), an\n"
        "object with an \"items\" array, or an object with an \"error\" text. It is read to the first end of\n"
        "file, at most 1,024,000,000 bytes; a UTF-8 byte-order mark at the start is skipped. When the library\n"
        "refuses the document, the error says where and why: the line and column of invalid JSON, or the\n"
        "position and name of the first refused item.");
    result_command->add_flag("--pretty", options.pretty, "Pretty-print the result document");
    result_command->add_option("--backend", options.backend, "The backend identifier (default: none)")
        ->type_name("ID");
    result_command->add_option("--folder", options.folder, "The folder path of the listing")->type_name("PATH");
    // The same view options as browse, with help that names no default key, since result keeps the
    // listing's order without --sort.
    add_view_options(result_command, options, "Sort by natural, bytewise, size or mtime");

    CLI::App *hash_command = app.add_subcommand("hash", "The stable hash of TEXT, as identifiers use it");
    hash_command->add_option("TEXT", options.text_a, "The text")->required()->type_name("");
    CLI::App *base64_command = app.add_subcommand("base64", "The base64 encoding of TEXT, as resume keys use it");
    base64_command->add_option("TEXT", options.text_a, "The text")->required()->type_name("");
    CLI::App *natcmp_command = app.add_subcommand("natcmp", "Compare two names in natural order: <0, 0 or >0");
    natcmp_command->add_option("A", options.text_a, "The first name")->required()->type_name("");
    natcmp_command->add_option("B", options.text_b, "The second name")->required()->type_name("");

    // Before CLI11 reads them, the arguments it would explain badly: an unknown command (taken for a
    // missing one), an option before the command or unknown to it (taken for an operand or a missing
    // one: "tarvek -v" would say that a command is required, "natcmp -a -b" that A is).
    CLI::App *command_app = nullptr;
    // Walks argv up to "--". The first word that is not an option and names a command becomes
    // command_app; later such words are operands. For example, "tarvek --sort size browse" finds
    // --sort on browse before any command is seen, and reports that it comes after the command.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") break;
        // A lone "-" counts as an operand (standard input), not an option, because its size is
        // under 2.
        if (arg.size() < 2 || arg[0] != '-') {
            if (!command_app) {
                const auto found = app.get_subcommands([&](const CLI::App *sub) { return sub->get_name() == arg; });
                // Leaves the rest unscanned; the check after the loop handles "help" and reports
                // the unknown command.
                if (found.empty()) break;  // "help", or an unknown command: told below
                command_app = found[0];
            }
            continue;
        }
        // "--sort=size" is looked up as "--sort".
        std::string option = arg.substr(0, arg.find('='));
        // Help is let through anywhere. --version is let through only before a command, where it
        // belongs to the top-level app.
        if (option == "-h" || option == "--help" || (!command_app && option == "--version")) continue;
        // get_option_no_throw returns null for a name the command does not know, instead of
        // throwing.
        if (command_app && command_app->get_option_no_throw(option)) continue;
        if (!command_app) {
            for (CLI::App *sub : app.get_subcommands({})) {
                if (sub->get_option_no_throw(option)) {
                    return usage_error(option + " is an option of a command: it comes after the command (tarvek " +
                                       sub->get_name() + " " + option + " ...)");
                }
            }
            return usage_error("unknown option: " + arg + (option == "-v" || option == "-V" ? " (--version prints the version)" : ""));
        }
        // For the three text commands, an unknown option is most likely a text that begins with
        // '-'. For example, "tarvek natcmp -a -b" gives "unknown option: -a (a text that begins
        // with '-' comes after --: tarvek natcmp -- -a)". Only the first bad option is reported.
        bool texts = command_app->get_name() == "hash" || command_app->get_name() == "base64" ||
                     command_app->get_name() == "natcmp";
        return usage_error("unknown option: " + arg +
                           (texts ? " (a text that begins with '-' comes after --: tarvek " + command_app->get_name() +
                                        " -- " + arg + ")"
                                  : ""));
    }
    // CLI11 would take an unknown command for a missing one.
    if (argc > 1 && argv[1][0] != '-') {
        // Only the first argument is taken as the command here; a first argument that begins with
        // '-' was already dealt with by the scan.
        std::string command = argv[1];
        // "help" is not a registered command, so it is handled before CLI11 sees it. "tarvek help
        // nosuch" finds no command and prints the top-level help.
        if (command == "help") {
            // "tarvek help COMMAND" is "tarvek COMMAND --help".
            const auto asked = argc > 2 ? app.get_subcommands([&](const CLI::App *sub) { return sub->get_name() == argv[2]; })
                                        : std::vector<CLI::App *>{};
            out().write(asked.empty() ? app.help() : asked[0]->help("tarvek"));
            return 0;
        }
        const auto commands = app.get_subcommands([&](const CLI::App *sub) { return sub->get_name() == command; });
        if (commands.empty()) return usage_error("unknown command: " + command);
    }
    try {
        // The pre-scan has already caught unknown commands and options; what is left for CLI11 is
        // operand counts, checks and values.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        // Help and version go to the checked standard output with status 0.
        out().write(app.help());
        return 0;
    } catch (const CLI::CallForAllHelp &) {
        out().write(app.help("", CLI::AppFormatMode::All));
        return 0;
    } catch (const CLI::CallForVersion &version) {
        out().write(std::string(version.what()) + "\n");
        return 0;
    } catch (const CLI::ExtrasError &error) {
        // "--hide a b DIR": the second pattern was taken for DIR.
        bool hide = (browse_command->parsed() && browse_command->count("--hide") > 0) ||
                    (result_command->parsed() && result_command->count("--hide") > 0);
        return usage_error(std::string(error.what()) + (hide ? " (--hide takes one pattern: repeat --hide for more)" : ""));
    } catch (const CLI::ParseError &error) {
        return usage_error(error.what());
    }
    // CLI11 has stored the flags' final values, so "--json=no" leaves json false and passes this
    // check. When both --all and --no-disc are given, the message names --all.
    if (browse_command->parsed() && options.json && (options.no_disc || options.all)) {
        return usage_error(std::string("--json excludes ") + (options.all ? "--all" : "--no-disc") +
                           ": the result document always looks for a disc folder and holds the presented files alone");
    }
    // Only result needs this: browse has a default key, so its --desc always has a key to act on.
    if (result_command->parsed() && options.desc && options.sort.empty()) {
        return usage_error("--desc needs --sort KEY: without a key, result keeps the listing's order");
    }
    // The count tells whether FILE was given at all, even as an empty word.
    if (state_app->parsed() && options.state_action == "export" && state_app->count("FILE") > 0) {
        return usage_error("state export takes no FILE: it prints to standard output");
    }
    // The count is used as well as the value, so "tarvek browse ''" counts as given, with an empty
    // operand, and is named '' in messages (shown_operand).
    options.operand_given = !options.operand.empty() || browse_command->count("DIR") || result_command->count("FILE") ||
                            forget_command->count("FOLDER") || state_app->count("FILE");
    // Options of commands that were not parsed count 0, so only the chosen command adds to these
    // flags.
    options.state_given = browse_command->count("--state") > 0 || history_command->count("--state") > 0 ||
                          forget_command->count("--state") > 0 || state_app->count("--state") > 0;
    options.backend_given = browse_command->count("--backend") > 0 || result_command->count("--backend") > 0 ||
                            forget_command->count("--backend") > 0;
    options.folder_given = result_command->count("--folder") > 0;

    // Exactly one command is parsed. Once the other six are ruled out, the only one left is
    // natcmp.
    if (browse_command->parsed()) return browse(options);
    if (result_command->parsed()) return result(options);
    if (history_command->parsed()) return history(options);
    if (forget_command->parsed()) return forget(options);
    if (state_app->parsed()) return state_command(options);
    if (hash_command->parsed()) return helper("hash", options);
    if (base64_command->parsed()) return helper("base64", options);
    return helper("natcmp", options);
}

}  // namespace tarvek_cli

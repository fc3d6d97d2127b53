/*
 * Writes listing documents as JSON text straight from a Folder's entries and explains why the
 * library refused one. write_listing_into measures the document first, builds it in one string of
 * exact size, and then makes that string the folder's name store. Names whose JSON form is their
 * own bytes are pointed at inside the document; the other names are copied after its NUL.
 * visible_among and find_hidden count visible files by loading small name-only listings, splitting
 * groups in halves. refusal_reason re-reads a refused document with yyjson and applies the checks
 * in the order the library tests them.
 */
#include "listing.h"

#include <tarvek.h>
#include <yyjson.h>

#include <charconv>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <vector>

namespace tarvek_cli {

// Bytes that need no escape are copied in runs, and `start` marks the first byte not yet copied.
// For "a\nb" it appends "a", then \n, then "b".
void append_json_string(std::string &json, std::string_view text) {
    json += '"';
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // Bytes from 0x80 up pass through, so multibyte UTF-8 sequences are copied as they stand.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        json.append(text, start, i - start);
        start = i + 1;
        switch (c) {
            case '"': json += "\\\""; break;
            case '\\': json += "\\\\"; break;
            case '\b': json += "\\b"; break;
            case '\f': json += "\\f"; break;
            case '\n': json += "\\n"; break;
            case '\r': json += "\\r"; break;
            case '\t': json += "\\t"; break;
            default: {
                static const char hex[] = "0123456789abcdef";
                char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                json.append(escape, sizeof escape);
            }
        }
    }
    // The run after the last escaped byte, or the whole text when nothing was escaped.
    json.append(text, start, text.size() - start);
    json += '"';
}

namespace {

// The size of append_json_string's text for `text`.
std::size_t json_string_size(std::string_view text) {
    std::size_t size = text.size() + 2;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
            size += 1;
        } else if (c < 0x20) {
            size += 5;
        }
    }
    return size;
}

// Counts the characters to_chars writes, minus sign included. Dividing before negating keeps
// INT64_MIN from overflowing. For -305, rest runs 30, then 3, giving 4 characters.
std::size_t digits(std::int64_t value) {
    std::size_t count = value < 0 ? 2 : 1;
    for (std::int64_t rest = value < 0 ? -(value / 10) : value / 10; rest != 0; rest /= 10) ++count;
    return count;
}

void append_number(std::string &json, std::int64_t value) {
    // 24 bytes hold the longest int64, "-9223372036854775808", which is 20 characters.
    char text[24];
    auto result = std::to_chars(text, text + sizeof text, value);
    json.append(text, static_cast<std::size_t>(result.ptr - text));
}

}  // namespace

void write_listing_into(Folder &folder) {
    static constexpr std::string_view NAME = "{\"name\":", FOLDER = ",\"folder\":true", SIZE = ",\"size\":",
                                      MTIME = ",\"mtime_ms\":";
    // Measured first and made at once in its exact size: the document, a NUL, and the escaped names.
    std::size_t size = 2 + 1;
    bool first = true;
    for (std::size_t i = 0; i < folder.entries.size(); ++i) {
        const Entry &entry = folder.entries[i];
        if (!entry.listed()) {
            // An unlisted entry takes no room in the document, only its name and a NUL after it.
            size += entry.name_size + 1u;
            continue;
        }
        std::size_t name_size = json_string_size(folder.name(i));
        // !first counts the comma before every item but the first, and the final 1 counts the
        // closing brace.
        size += !first + NAME.size() + name_size + 1;
        first = false;
        // A name that JSON escapes cannot be read in place, so its plain copy after the document
        // is counted too.
        if (name_size != entry.name_size + 2u) size += entry.name_size + 1u;
        if (entry.folder) size += FOLDER.size();
        if (entry.size >= 0) size += SIZE.size() + digits(entry.size);
        if (entry.mtime_ms != NO_TIME) size += MTIME.size() + digits(entry.mtime_ms);
    }
    std::string json;
    json.reserve(size);
    // Every entry listed here still has its name offset in the old store until the loop after the
    // document moves it.
    std::vector<std::uint32_t> after;  // entries whose names are kept after the document
    json += '[';
    first = true;
    for (std::size_t i = 0; i < folder.entries.size(); ++i) {
        Entry &entry = folder.entries[i];
        if (!entry.listed()) {
            after.push_back(static_cast<std::uint32_t>(i));
            continue;
        }
        if (!first) json += ',';
        first = false;
        json += NAME;
        std::size_t start = json.size();
        append_json_string(json, folder.name(i));
        // Equal sizes mean nothing was escaped, so the bytes between the quotes are the name
        // itself. Its closing quote then sits right after name_size bytes.
        if (json.size() - start == entry.name_size + 2u) {
            entry.name = static_cast<std::uint32_t>(start + 1);  // after the opening quote
        } else {
            after.push_back(static_cast<std::uint32_t>(i));
        }
        if (entry.folder) json += FOLDER;
        if (entry.size >= 0) {
            json += SIZE;
            append_number(json, entry.size);
        }
        if (entry.mtime_ms != NO_TIME) {
            json += MTIME;
            append_number(json, entry.mtime_ms);
        }
        json += '}';
    }
    json += ']';
    // The library reads the document only up to this NUL, so the names after it stay out of it.
    json += '\0';
    // These names are read from folder.names, the old store, through offsets not yet changed. The
    // store is therefore replaced only after this loop.
    for (std::uint32_t i : after) {
        Entry &entry = folder.entries[i];
        std::size_t start = json.size();
        json.append(folder.name(i));
        json += '\0';
        entry.name = static_cast<std::uint32_t>(start);
    }
    folder.names = std::move(json);
}

// The byte after each name is either its closing quote in the document or the NUL written after
// it. Only quotes are changed.
void end_names_in_place(Folder &folder) {
    for (const Entry &entry : folder.entries) {
        char &end = folder.names[entry.name + entry.name_size];
        if (end == '"') end = '\0';
    }
}

// Each item carries only "name", so every entry is taken as a file of unknown size and time.
std::string names_document(const Folder &folder, const std::uint32_t *indexes, std::size_t count) {
    std::string json = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) json += ',';
        json += "{\"name\":";
        append_json_string(json, folder.name(indexes[i]));
        json += '}';
    }
    json += ']';
    return json;
}

// How many of the files at `indexes` no hidden-name rule hides, as the library counts them: a listing
// of those files alone is loaded and its result document read. -1 when the library fails.
std::int64_t visible_among(const Folder &folder, const std::uint32_t *indexes, std::size_t count) {
    std::string listing = names_document(folder, indexes, count);
    // Loading replaces whatever listing was loaded before.
    if (tarvek_load_listing(listing.c_str()) != TARVEK_STATUS_OK) return -1;
    const char *result = tarvek_result_json();
    std::unique_ptr<yyjson_doc, DocFree> doc(yyjson_read(result, std::strlen(result), 0));
    // A result that does not parse, or has no integer "visible_files", gives -1.
    yyjson_val *visible = doc ? yyjson_obj_get(yyjson_doc_get_root(doc.get()), "visible_files") : nullptr;
    return yyjson_is_int(visible) ? yyjson_get_sint(visible) : -1;
}

bool find_hidden(const Folder &folder, const std::uint32_t *indexes, std::size_t count, std::int64_t visible,
                 const std::function<void(std::uint32_t)> &hide) {
    // A group of 0 or 1 file always ends here or at the all-hidden case. A group that reaches the
    // split has at least 2 files, so each half holds at least 1.
    if (visible == static_cast<std::int64_t>(count)) return true;
    if (visible == 0) {
        for (std::size_t i = 0; i < count; ++i) hide(indexes[i]);
        return true;
    }
    std::size_t half = count / 2;
    std::int64_t first = visible_among(folder, indexes, half);
    // One load decides both halves, because the second half's count is visible - first. With 5
    // files, 3 visible, and 1 visible among the first 2, the halves recurse as (2, 1) and (3, 2).
    // A failure stops the search, but files already passed to `hide` stay passed.
    return first >= 0 && find_hidden(folder, indexes, half, first, hide) &&
           find_hidden(folder, indexes + half, count - half, visible - first, hide);
}

TextPosition position_of(std::string_view text, std::size_t offset) {
    TextPosition position;
    std::size_t character = 0;
    if (offset > text.size()) offset = text.size();
    if (!yyjson_locate_pos(text.data(), text.size(), offset, &position.line, &position.column, &character)) {
        return TextPosition{};
    }
    return position;
}

namespace {

// "a string", "an array", ...: what a JSON value is, for a message.
const char *type_words(yyjson_val *value) {
    switch (yyjson_get_type(value)) {
        case YYJSON_TYPE_NULL: return "null";
        case YYJSON_TYPE_BOOL: return "a boolean";
        case YYJSON_TYPE_NUM: return "a number";
        case YYJSON_TYPE_STR: return "a string";
        case YYJSON_TYPE_ARR: return "an array";
        case YYJSON_TYPE_OBJ: return "an object";
        default: return "a value of no JSON type";
    }
}

// The JSON text of a value, as written back by yyjson.
std::string json_text(yyjson_val *value) {
    std::size_t length = 0;
    // "?" stands in when yyjson cannot write the value back.
    std::unique_ptr<char, MallocFree> text(yyjson_val_write(value, 0, &length));
    return text ? std::string(text.get(), length) : std::string("?");
}

// The first occurrence of a member of an object, as the library reads it: a key that occurs again
// later is never looked at.
yyjson_val *first_member(yyjson_val *object, std::string_view wanted) {
    yyjson_obj_iter iter = yyjson_obj_iter_with(object);
    while (yyjson_val *key = yyjson_obj_iter_next(&iter)) {
        // Keys are compared over their full yyjson length, and the scan stops at the first key
        // that matches.
        if (std::string_view(yyjson_get_str(key), yyjson_get_len(key)) == wanted) return yyjson_obj_iter_get_val(key);
    }
    return nullptr;
}

// What is wrong with "size" or "mtime_ms" by the library's rule, or empty: a number must hold a
// whole value in the signed 64-bit range once read as a double (so 2^63 - 1, which rounds to 2^63, is
// out of it); any other type of value is taken as absent.
std::string number_problem(yyjson_val *value, const char *member) {
    // A missing member, or a value that is not a number, raises no problem.
    if (!value || !yyjson_is_num(value)) return "";
    double number = yyjson_get_num(value);
    std::string shown = std::string("\"") + member + "\" is " + json_text(value);
    // The accepted range is [-2^63, 2^63), tested on the double value.
    if (!(number >= -0x1p63 && number < 0x1p63)) return shown + ", out of the signed 64-bit range";
    // The round trip through int64 drops any fraction: 1.5 becomes 1, so it is reported as not
    // whole.
    if (static_cast<double>(static_cast<std::int64_t>(number)) != number) return shown + ", not a whole number";
    return "";
}

// How a refused item is named in a message: its position, and its name when it has one.
std::string item_words(std::size_t index, std::string_view name) {
    std::string words = "item " + std::to_string(index);
    if (!name.empty()) words += " \"" + fitted(name, 60, true).text + "\"";
    return words;
}

// What is wrong with one item by the library's rules, in the order the library tests them, or empty.
std::string item_problem(std::size_t index, yyjson_val *item) {
    if (!yyjson_is_obj(item)) return item_words(index, "") + " is " + type_words(item) + ", not an object";
    yyjson_val *name_value = first_member(item, "name");
    if (!name_value) return item_words(index, "") + " has no \"name\"";
    if (!yyjson_is_str(name_value)) {
        return item_words(index, "") + ": its \"name\" is " + type_words(name_value) + ", not a string";
    }
    // The library takes a text up to its first NUL byte.
    std::string_view name(yyjson_get_str(name_value));
    // yyjson's length tells a truly empty string from one whose first byte is NUL.
    if (name.empty()) {
        return item_words(index, "") +
               (yyjson_get_len(name_value) == 0 ? ": its name is empty" : ": its name is empty (it starts with a NUL)");
    }
    if (name.size() > TARVEK_MAX_NAME) {
        return item_words(index, name) + ": the name is " + std::to_string(name.size()) +
               " bytes long, longer than the " + std::to_string(TARVEK_MAX_NAME) + " a name may be";
    }
    std::string_view inner = name;
    while (!inner.empty() && (inner.back() == '/' || inner.back() == '\\')) inner.remove_suffix(1);
    std::size_t separator = inner.find_first_of("/\\");
    if (separator != std::string_view::npos) {
        return item_words(index, name) + ": a separator ('" + std::string(1, inner[separator]) +
               "') inside the name";
    }
    // "size" is tested before "mtime_ms", and the first problem found is the one reported.
    for (const char *member : {"size", "mtime_ms"}) {
        std::string problem = number_problem(first_member(item, member), member);
        if (!problem.empty()) return item_words(index, name) + ": " + problem;
    }
    return "";
}

}  // namespace

std::string refusal_reason(std::string_view text, int status) {
    yyjson_read_err error;
    std::unique_ptr<yyjson_doc, DocFree> doc(
        yyjson_read_opts(const_cast<char *>(text.data()), text.size(), 0, nullptr, &error));
    if (!doc) {
        if (error.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION) return "out of memory";
        // A parse failure on blank text gets its own message instead of a position.
        if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return "an empty document: no JSON value";
        TextPosition at = position_of(text, error.pos);
        return "invalid JSON at line " + std::to_string(at.line) + ", column " + std::to_string(at.column) + ": " +
               error.msg;
    }
    yyjson_val *root = yyjson_doc_get_root(doc.get());
    if (!root) return "an empty document";
    yyjson_val *items = root;
    if (yyjson_is_obj(root)) {
        items = yyjson_obj_get(root, "items");
        if (!yyjson_is_arr(items)) {
            return "the document is an object with neither an \"items\" array nor an \"error\" text";
        }
    } else if (!yyjson_is_arr(root)) {
        return std::string("the document is ") + type_words(root) + ", not an array or an object";
    }
    std::size_t count = yyjson_arr_size(items);
    // The item count is tested before any single item, so a listing that is too long is reported
    // as such even when it holds bad items.
    if (count > TARVEK_MAX_ITEMS) {
        return std::to_string(count) + " items, more than the " + std::to_string(TARVEK_MAX_ITEMS) +
               " a listing may hold";
    }
    std::size_t index, end;
    yyjson_val *item;
    yyjson_arr_foreach(items, index, end, item) {
        std::string problem = item_problem(index, item);
        if (!problem.empty()) return problem;
    }
    // Every shape and item check passed, so the status is the only hint left.
    if (status == TARVEK_STATUS_NO_MEMORY) return "out of memory";
    return "refused for a reason this program does not know";
}

}  // namespace tarvek_cli

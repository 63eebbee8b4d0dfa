#include "files/file_table.h"

#include <algorithm>

#include "match/dbcs.h"
#include "platform/fs.h"

namespace zad {

void upcase_string(std::string& s) {
    upcase_text(reinterpret_cast<Byte*>(s.data()), std::ptrdiff_t(s.size()));
}

void upcase_name(std::string& s, NameCodeset names) {
    if (names == NameCodeset::shift_jis) {
        upcase_string(s);
        return;
    }
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 0x20);
}

namespace {

bool has_wildcard(std::string_view s) {
    // Neither '*' nor '?' can be the second byte of a double-byte character. (A loop: find_first_of
    // asks memchr about every byte.)
    return std::any_of(s.begin(), s.end(), [](char c) { return c == '*' || c == '?'; });
}

std::size_t prefix_length(std::string_view spec, NameCodeset names) {
    std::size_t sep = platform::last_separator(spec, names);
    if (sep != std::string_view::npos) return sep + 1;
    if (spec.size() >= 2 && spec[1] == ':') return 2;
    return 0;
}

}  // namespace

void count_dropped_spec(FileTable& table, std::string_view spec) {
    if (has_wildcard(spec)) table.dropped_uncounted = true;  // its directory is not listed
    else ++table.dropped;
}

int expand_file_spec(FileTable& table, int capacity, std::string& spec, NameCodeset names) {
    if (!has_wildcard(spec)) {
        if (table.count() < capacity) table.entries.push_back({spec, spec});
        else count_dropped_spec(table, spec);
        return table.count();
    }
    const std::string as_typed = spec;
    upcase_name(spec, names);
    if (table.count() >= capacity) {  // a full table lists no directory
        count_dropped_spec(table, spec);
        return table.count();
    }
    const std::size_t prefix = prefix_length(spec, names);
    for (const platform::DirMatch& match : platform::find_matches(as_typed, names)) {
        if (match.attributes == platform::attr_directory) continue;
        // The pattern stops at the first match that finds the table full; the matches are listed
        // already, so the rest is only counted.
        if (table.count() >= capacity) ++table.dropped;
        else table.entries.push_back({spec.substr(0, prefix) + match.name, as_typed.substr(0, prefix) + match.name});
    }
    return table.count();
}

std::string full_table_message(const FileTable& table) {
    if (table.dropped == 0 && !table.dropped_uncounted) return "";
    const std::string counted = std::to_string(table.dropped);
    std::string what;
    if (table.dropped == 0) what = "some names were not searched";
    else if (table.dropped_uncounted) what = "at least " + counted + (table.dropped == 1 ? " name was" : " names were") + " not searched";
    else what = counted + (table.dropped == 1 ? " name was" : " names were") + " not searched";
    const std::string capacity = std::to_string(FileTable::capacity);
    return "zad: the file table is full: " + what + "; run zad once per " + capacity +
           " names, e.g. one response file each (see man zad)\n";
}

PathParts split_path_keep_case(std::string_view path, NameCodeset names) {
    if (path.empty()) return {platform::current_directory(), "*.*"};
    const bool drive = path.size() >= 2 && path[1] == ':';
    const std::size_t sep = platform::last_separator(path, names);
    if (sep == std::string_view::npos) {
        if (drive) {
            // "C:" alone is the current directory; "C:NAME" a name in it.
            if (path.size() == 2) return {platform::current_directory(), "*.*"};
            return {platform::current_directory(), std::string(path.substr(2))};
        }
        if (path.find(':') == std::string_view::npos) return {platform::current_directory(), std::string(path)};
        // A colon elsewhere is no drive on this platform: the whole path is a name.
        return {platform::current_directory(), std::string(path)};
    }
    std::string_view name = path.substr(sep + 1);
    if (name.empty()) return {std::string(path), "*.*"};
    if (has_wildcard(name)) return {std::string(path.substr(0, sep + 1)), std::string(name)};
    if (platform::is_directory(path, names)) return {std::string(path) + path[sep], "*.*"};
    return {std::string(path.substr(0, sep + 1)), std::string(name)};
}

PathParts split_path(std::string& path, NameCodeset names) {
    if (!path.empty()) upcase_name(path, names);
    return split_path_keep_case(path, names);
}

}  // namespace zad

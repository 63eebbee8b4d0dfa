#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>

#include "common/sjis.h"
#include "platform/locale.h"
#include "platform/memory_files.h"

namespace zad::platform {

namespace {

unsigned char fold(unsigned char b) { return (b >= 'a' && b <= 'z') ? b - 0x20 : b; }

// The same name, ASCII letters in either case; a byte inside a multi-byte character is compared
// as it is.
bool same_name_ignoring_case(std::string_view a, std::string_view b, NameCodeset names) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size();) {
        const std::size_t length = name_char_length(a, i, names);
        if (length == 1 ? fold(a[i]) != fold(b[i]) : a.substr(i, length) != b.substr(i, length)) return false;
        i += length;
    }
    return true;
}

// Case-insensitive lookups of one name in a directory. The last directory read is kept while
// its identity and modification time stay the same, so that many names looked up in one large
// directory cost one reading of it. A single name in a large directory is found without reading
// it: its spellings in other cases are looked at one by one, when they are few against the size
// of the directory (a configuration file's name, looked up in a folder of thousands of texts to
// search). Either way the same names are found: those that differ from the name only in the case
// of its ASCII letters. The workers that scan files open them at once: the caller holds
// listing_lock().
std::mutex& listing_lock() {
    static std::mutex lock;
    return lock;
}

struct Listing {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    bool valid = false;
    std::vector<std::string> names;
    // The directory whose last lookup looked at spellings: the next lookup there reads it whole.
    dev_t spelled_device = 0;
    ino_t spelled_inode = 0;
    bool spelled = false;
};

bool same_directory(const Listing& last, const struct stat& st) {
    return last.valid && last.device == st.st_dev && last.inode == st.st_ino &&
           last.modified.tv_sec == st.st_mtim.tv_sec && last.modified.tv_nsec == st.st_mtim.tv_nsec;
}

// Reads the names of the directory into last; false when it cannot be read.
bool read_listing(Listing& last, const std::string& path, const struct stat& st) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return false;
    last.valid = false;
    last.names.clear();
    while (dirent* e = readdir(dir)) last.names.emplace_back(e->d_name);
    closedir(dir);
    last.device = st.st_dev;
    last.inode = st.st_ino;
    last.modified = st.st_mtim;
    last.valid = true;
    return true;
}

// Positions in part of the ASCII letters that are characters of their own.
std::vector<std::size_t> letter_positions(std::string_view part, NameCodeset names) {
    std::vector<std::size_t> letters;
    for (std::size_t i = 0; i < part.size();) {
        const std::size_t length = name_char_length(part, i, names);
        if (length == 1 && fold(part[i]) >= 'A' && fold(part[i]) <= 'Z') letters.push_back(i);
        i += length;
    }
    return letters;
}

// At most this many spellings are looked at, and only in a directory of at least
// spelling_cost bytes a spelling.
constexpr std::size_t most_spellings = 256;
constexpr long long spelling_cost = 128;

// The spellings of part (its letters in every mix of cases) that exist in dir: how many, and the
// last one in match. part itself does not exist.
int count_spellings(const std::string& dir, std::string_view part, const std::vector<std::size_t>& letters,
                    std::string& match) {
    int found = 0;
    std::string prefix = dir;
    if (!prefix.ends_with('/')) prefix += '/';
    std::string candidate = prefix + std::string(part);
    for (std::size_t mask = 0; mask < (std::size_t(1) << letters.size()); ++mask) {
        for (std::size_t k = 0; k < letters.size(); ++k) {
            const char c = fold(part[letters[k]]);
            candidate[prefix.size() + letters[k]] = (mask >> k) & 1 ? char(c + 0x20) : c;
        }
        struct stat st;
        if (lstat(candidate.c_str(), &st) == 0) {
            ++found;
            match = candidate.substr(prefix.size());
        }
    }
    return found;
}

// How many names of the directory are part in another case (the last one in match); -1 when the
// directory cannot be read.
int count_case_matches(const std::string& dir, std::string_view part, NameCodeset names, std::string& match) {
    thread_local Listing last;  // one per thread: the workers that scan files look names up too
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) return -1;
    if (!same_directory(last, st)) {
        const std::vector<std::size_t> letters = letter_positions(part, names);
        const std::size_t spellings = letters.size() < 16 ? std::size_t(1) << letters.size() : most_spellings + 1;
        const bool spelled_here = last.spelled && last.spelled_device == st.st_dev && last.spelled_inode == st.st_ino;
        if (spellings <= most_spellings && !spelled_here && (long long)spellings * spelling_cost <= (long long)st.st_size) {
            last.spelled = true;
            last.spelled_device = st.st_dev;
            last.spelled_inode = st.st_ino;
            return count_spellings(dir, part, letters, match);
        }
        if (!read_listing(last, dir, st)) return -1;
    }
    int matches = 0;
    for (const std::string& name : last.names) {
        if (same_name_ignoring_case(name, part, names)) {
            match = name;
            ++matches;
        }
    }
    return matches;
}

// Resolves each component of an OS path that does not exist as written.
bool resolve_case_insensitively(const std::string& os_path, std::string& found, NameCodeset names) {
    std::lock_guard<std::mutex> guard(listing_lock());
    std::string result = os_path.starts_with('/') ? "/" : "";
    std::size_t at = result.size();
    while (at <= os_path.size()) {
        std::size_t end = os_path.find('/', at);
        if (end == std::string::npos) end = os_path.size();
        std::string part = os_path.substr(at, end - at);
        at = end + 1;
        if (part.empty()) continue;
        std::string candidate = result + part;
        struct stat st;
        if (part == "." || part == ".." || lstat(candidate.c_str(), &st) == 0) {
            result = candidate;
        } else {
            std::string match;
            if (count_case_matches(result.empty() ? "." : result, part, names, match) != 1) return false;
            result += match;
        }
        if (at <= os_path.size()) result += '/';
    }
    found = result;
    return true;
}

// The OS path as written when it exists, else its case-insensitive resolution. *stated tells
// whether *st holds the status of os (the path as written, looked at here); it is false after a
// resolution, and in memory.
bool existing_os_path(std::string_view dos_path, std::string& os, NameCodeset names, struct stat* st = nullptr,
                      bool* stated = nullptr) {
    struct stat own;
    if (stated) *stated = false;
    if (!to_os_path(dos_path, os, names)) return false;
    if (memory_files_active()) return memory_resolve(os, os);
    if (stat(os.c_str(), st ? st : &own) == 0) {
        if (stated) *stated = true;
        return true;
    }
    if (errno != ENOENT && errno != ENOTDIR) return false;
    std::string found;
    if (!resolve_case_insensitively(os, found, names)) return false;
    os = found;
    return true;
}

// Whether the characters of pattern and name that start at pi and ni are the same: a character of
// several bytes byte for byte, a single byte with ASCII letters in either case.
bool same_char(std::string_view p, std::size_t pi, std::size_t pl, std::string_view n, std::size_t ni, std::size_t nl) {
    if (pl != nl) return false;
    if (pl == 1) return fold(static_cast<unsigned char>(p[pi])) == fold(static_cast<unsigned char>(n[ni]));
    return p.substr(pi, pl) == n.substr(ni, nl);
}

// The greedy match with one backtrack point. A '*' first matches nothing; at a mismatch the last
// '*' seen takes one more character of the name and the match goes on after it. An earlier '*'
// never needs to take more: whatever it would absorb, the later one can. So a name costs at most
// (pattern length) x (name length) character steps, however many stars the pattern holds.
bool match_whole(std::string_view p, std::string_view n, NameCodeset names) {
    constexpr std::size_t none = std::string_view::npos;
    std::size_t pi = 0, ni = 0;
    std::size_t star_pattern = none, star_name = 0;  // after the last '*'; where its match ends
    while (ni < n.size()) {
        if (pi < p.size()) {
            // Neither '*' nor '?' is ever part of a character of more than one byte.
            if (p[pi] == '*') {
                star_pattern = ++pi;
                star_name = ni;
                continue;
            }
            const std::size_t nl = name_char_length(n, ni, names);
            if (p[pi] == '?') {
                ++pi;
                ni += nl;
                continue;
            }
            const std::size_t pl = name_char_length(p, pi, names);
            if (same_char(p, pi, pl, n, ni, nl)) {
                pi += pl;
                ni += nl;
                continue;
            }
        }
        if (star_pattern == none) return false;
        star_name += name_char_length(n, star_name, names);
        ni = star_name;
        pi = star_pattern;
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

}  // namespace

NameCodeset locale_name_codeset() {
    return is_shift_jis_codeset(locale_codeset()) ? NameCodeset::shift_jis : NameCodeset::utf8;
}

std::size_t name_char_length(std::string_view s, std::size_t at, NameCodeset names) {
    const unsigned char b = static_cast<unsigned char>(s[at]);
    if (b < 0x80) return 1;
    if (names == NameCodeset::shift_jis)
        return is_lead_byte(b) && at + 1 < s.size() && is_trail_byte(static_cast<unsigned char>(s[at + 1])) ? 2 : 1;
    const std::size_t length = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 1;
    if (at + length > s.size()) return 1;
    for (std::size_t i = 1; i < length; ++i)
        if ((static_cast<unsigned char>(s[at + i]) & 0xC0) != 0x80) return 1;
    return length;
}

bool find_existing_path(std::string_view dos_path, std::string& os_path, NameCodeset names) {
    return existing_os_path(dos_path, os_path, names) && os_path_exists(os_path);
}

std::size_t last_separator(std::string_view path, NameCodeset names) {
    std::size_t last = std::string_view::npos;
    for (std::size_t i = 0; i < path.size(); i += name_char_length(path, i, names))
        if (is_separator(static_cast<unsigned char>(path[i]))) last = i;
    return last;
}

bool to_os_path(std::string_view dos, std::string& os, NameCodeset names) {
    os.clear();
    if (dos.size() >= 2 && dos[1] == ':' &&
        ((dos[0] >= 'A' && dos[0] <= 'Z') || (dos[0] >= 'a' && dos[0] <= 'z'))) {
        if (fold(dos[0]) != 'C') return false;
        dos.remove_prefix(2);
        if (dos.empty()) {
            os = ".";
            return true;
        }
    }
    if (dos.empty()) return false;
    for (std::size_t i = 0; i < dos.size();) {
        std::size_t len = name_char_length(dos, i, names);
        if (len == 1 && dos[i] == '\\') os += '/';
        else os.append(dos.substr(i, len));
        i += len;
    }
    return true;
}

int open_regular_file(std::string_view dos_path, NameCodeset names) {
    std::string os;
    struct stat st;
    bool stated = false;
    if (!existing_os_path(dos_path, os, names, &st, &stated)) return -1;
    if (memory_files_active()) return memory_open(os);
    // Only a regular file is opened: opening a FIFO, even to close it at once, would release a
    // writer waiting on it, and opening a device can have effects of its own. The status taken
    // while the name was looked up serves (one system call fewer per file); a name found by its
    // case-insensitive resolution is looked at now.
    if ((!stated && stat(os.c_str(), &st) != 0) || !S_ISREG(st.st_mode)) return -1;
    // The name may have been replaced since: the descriptor is looked at again, and a FIFO put
    // there meanwhile never blocks the open.
    int fd = ::open(os.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    // O_NONBLOCK stays: it changes nothing for a regular file's reads, and two fewer system
    // calls per file count when thousands of files are searched.
    return fd;
}

void close_file(int fd) {
    if (is_memory_fd(fd)) memory_close(fd);
    else if (fd >= 0) ::close(fd);
}

long read_file(int fd, unsigned char* data, std::size_t size) {
    if (is_memory_fd(fd)) return memory_read(fd, data, size);
    ssize_t n = ::read(fd, data, size);
    if (n >= 0) return long(n);
    return errno == EINTR ? -2 : -1;
}

long read_file_at(int fd, unsigned char* data, std::size_t size, std::uint64_t offset) {
    if (is_memory_fd(fd)) return memory_read_at(fd, data, size, offset);
    for (;;) {
        const ssize_t n = ::pread(fd, data, size, off_t(offset));
        if (n >= 0) return long(n);
        if (errno != EINTR) return -1;
    }
}

bool is_directory(std::string_view dos_path, NameCodeset names) {
    std::string os;
    return existing_os_path(dos_path, os, names) && os_is_directory(os);
}

bool os_path_exists(const std::string& os_path) {
    if (memory_files_active()) return memory_kind(os_path) != 0;
    struct stat st;
    return stat(os_path.c_str(), &st) == 0;
}

bool is_existing_path_text(std::string_view text, PathTextMemo* memo) {
    const std::string path(text);
    const std::size_t slash = path.rfind('/');
    const bool has_directory = slash != std::string::npos && slash > 0;
    if (has_directory && memo) {
        const std::string_view directory(path.data(), slash);
        if (!memo->known || memo->directory != directory) {
            memo->directory = directory;
            memo->is_directory = os_is_directory(memo->directory);
            memo->known = true;
        }
        return memo->is_directory || os_path_exists(path);
    }
    if (os_path_exists(path)) return true;
    return has_directory && os_is_directory(path.substr(0, slash));
}

bool os_is_directory(const std::string& os_path) {
    if (memory_files_active()) return memory_kind(os_path) == 2;
    struct stat st;
    return stat(os_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool wildcard_match(std::string_view pattern, std::string_view name, NameCodeset names) {
    const bool has_dot = name.find('.') != std::string_view::npos;
    if (pattern.size() >= 2 && pattern.ends_with(".*") && !has_dot)
        return match_whole(pattern.substr(0, pattern.size() - 2), name, names);
    if (pattern.ends_with('.') && !pattern.ends_with("..")) {
        return !has_dot && match_whole(pattern.substr(0, pattern.size() - 1), name, names);
    }
    return match_whole(pattern, name, names);
}

std::vector<DirMatch> find_matches(std::string_view dos_pattern, NameCodeset names) {
    std::vector<DirMatch> matches;
    std::size_t sep = last_separator(dos_pattern, names);
    std::string_view dir_part, name_pattern;
    if (sep != std::string_view::npos) {
        dir_part = dos_pattern.substr(0, sep + 1);
        name_pattern = dos_pattern.substr(sep + 1);
    } else if (dos_pattern.size() >= 2 && dos_pattern[1] == ':') {
        dir_part = dos_pattern.substr(0, 2);
        name_pattern = dos_pattern.substr(2);
    } else {
        name_pattern = dos_pattern;
    }
    std::string os_dir = ".";
    if (!dir_part.empty() && !existing_os_path(dir_part, os_dir, names)) return matches;
    if (memory_files_active()) {
        for (const MemoryEntry& e : memory_list(os_dir))
            if (!e.name.starts_with('.') && wildcard_match(name_pattern, e.name, names))
                matches.push_back({e.name, e.directory ? attr_directory : attr_archive});
        return matches;  // already in byte order
    }
    DIR* dir = opendir(os_dir.c_str());
    if (!dir) return matches;
    if (!os_dir.ends_with('/')) os_dir += '/';
    while (dirent* e = readdir(dir)) {
        std::string_view name = e->d_name;
        if (name.starts_with('.')) continue;  // ".", ".." and hidden names
        if (!wildcard_match(name_pattern, name, names)) continue;
        std::string full = os_dir + e->d_name;
        struct stat st;
        if (stat(full.c_str(), &st) != 0) continue;
        DirMatch m{std::string(name), 0};
        if (S_ISDIR(st.st_mode)) m.attributes = attr_directory;
        else if (S_ISREG(st.st_mode))
            m.attributes = attr_archive | (access(full.c_str(), W_OK) == 0 ? 0u : attr_read_only);
        else continue;  // FIFOs, sockets and devices are system files
        matches.push_back(std::move(m));
    }
    closedir(dir);
    std::sort(matches.begin(), matches.end(),
              [](const DirMatch& a, const DirMatch& b) { return a.name < b.name; });
    return matches;
}

std::string current_directory() {
    if (memory_files_active()) return memory_current_directory();
    std::string buffer(PATH_MAX, '\0');
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE) return ".";
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

}  // namespace zad::platform

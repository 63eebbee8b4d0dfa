/*
 * Serves lookups, listings and reads from a sorted map of absolute paths to bytes. Paths are first
 * normalised to the form of the map's keys, and directories are inferred from key prefixes.
 * Opening stores a pointer to the bytes and a read position in a slot table; the descriptor is the
 * slot index plus a base. A non-null set must be in use before paths are looked up, since the
 * lookups dereference it.
 */
#include "platform/memory_files.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace zad::platform {

namespace {

struct OpenMemoryFile {
    const std::string* bytes = nullptr;  // null: the slot is free
    // The next byte memory_read returns; memory_read_at neither uses nor moves it.
    std::size_t pos = 0;
};

// The set in use and the files open in it. The layer's one piece of process-wide state: the
// file system it stands for is process-wide too.
struct MemoryState {
    // Read without the lock, so it may change only while no other thread is using this layer.
    const MemoryFiles* set = nullptr;
    std::mutex lock;  // guards `open`
    std::vector<OpenMemoryFile> open;
};

MemoryState& state() {
    static MemoryState s;
    return s;
}

unsigned char fold(unsigned char b) { return (b >= 'a' && b <= 'z') ? b - 0x20 : b; }

bool same_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// The path made absolute from the working directory, "." and ".." taken out, no trailing "/".
std::string normalised(const MemoryFiles& set, const std::string& path) {
    // With current "/mem", "a/../B.TXT" becomes "/mem/a/../B.TXT" here and "/mem/B.TXT" at the
    // end.
    const std::string whole = path.starts_with('/') ? path : set.current + "/" + path;
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= whole.size()) {
        std::size_t end = whole.find('/', at);
        if (end == std::string::npos) end = whole.size();
        const std::string part = whole.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // At the root, ".." has nothing to take away and the path stays at the root.
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const std::string& part : parts) out += "/" + part;
    return out.empty() ? "/" : out;
}

// Expects a normalised path, because it is compared with the keys byte for byte.
int kind_of(const MemoryFiles& set, const std::string& absolute) {
    if (set.files.count(absolute)) return 1;
    // These two exist even when no file lies in them.
    if (absolute == "/" || absolute == normalised(set, set.current)) return 2;
    // The added slash keeps "/mem/ab" from making "/mem/a" a directory. If any key has this
    // prefix, the first key not below it does, so one lookup is enough.
    const std::string prefix = absolute + "/";
    const auto next = set.files.lower_bound(prefix);
    return next != set.files.end() && next->first.starts_with(prefix) ? 2 : 0;
}

std::vector<MemoryEntry> children(const MemoryFiles& set, const std::string& absolute) {
    std::vector<MemoryEntry> out;
    const std::string prefix = absolute == "/" ? "/" : absolute + "/";
    for (auto it = set.files.lower_bound(prefix); it != set.files.end() && it->first.starts_with(prefix); ++it) {
        const std::string rest = it->first.substr(prefix.size());
        const std::size_t slash = rest.find('/');
        MemoryEntry entry{rest.substr(0, slash), slash != std::string::npos};
        // Keys below one subdirectory are adjacent in the map: "/mem/d/x" and "/mem/d/y" both give
        // "d", and comparing with the last entry keeps it once.
        if (out.empty() || out.back().name != entry.name) out.push_back(entry);
    }
    return out;
}

}  // namespace

void use_memory_files(const MemoryFiles* files) {
    MemoryState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.set = files;
    // The slots point into the strings of the previous set, so none may survive the change.
    s.open.clear();
}

bool memory_files_active() { return state().set != nullptr; }

int memory_kind(const std::string& path) {
    const MemoryFiles& set = *state().set;
    return kind_of(set, normalised(set, path));
}

bool memory_resolve(const std::string& path, std::string& found) {
    const MemoryFiles& set = *state().set;
    const std::string absolute = normalised(set, path);
    if (kind_of(set, absolute) != 0) {
        found = absolute;
        return true;
    }
    std::string result;
    // Starts after the leading slash; an empty result stands for the root.
    std::size_t at = 1;
    while (at <= absolute.size()) {
        std::size_t end = absolute.find('/', at);
        if (end == std::string::npos) end = absolute.size();
        const std::string part = absolute.substr(at, end - at);
        at = end + 1;
        const std::string exact = result + "/" + part;
        // An exact name wins over others that differ only in case. A chosen component is not
        // reconsidered if a later one fails.
        if (kind_of(set, exact) != 0) {
            result = exact;
            continue;
        }
        std::string match;
        int matches = 0;
        for (const MemoryEntry& entry : children(set, result.empty() ? "/" : result)) {
            if (same_ignoring_case(entry.name, part)) {
                match = entry.name;
                ++matches;
            }
        }
        // No match and several matches both fail, leaving found untouched: "/mem/Ab" is refused
        // when both "/mem/AB" and "/mem/ab" exist.
        if (matches != 1) return false;
        result += "/" + match;
    }
    found = result;
    return true;
}

std::vector<MemoryEntry> memory_list(const std::string& directory) {
    const MemoryFiles& set = *state().set;
    return children(set, normalised(set, directory));
}

int memory_open(const std::string& path) {
    MemoryState& s = state();
    const auto file = s.set->files.find(normalised(*s.set, path));
    if (file == s.set->files.end()) return -1;
    std::lock_guard<std::mutex> guard(s.lock);
    // The lowest free slot is taken, so a descriptor number can come back after its file was
    // closed.
    std::size_t slot = 0;
    while (slot < s.open.size() && s.open[slot].bytes) ++slot;
    if (slot == s.open.size()) s.open.emplace_back();
    // Points at the map's own string without copying it, which is why the set must stay unchanged
    // while in use.
    s.open[slot] = {&file->second, 0};
    return memory_fd_base + int(slot);
}

long memory_read(int fd, unsigned char* data, std::size_t size) {
    MemoryState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // A descriptor below the base, such as 3, gives a negative difference that converts to a huge
    // index, which the range check then rejects.
    const std::size_t slot = std::size_t(fd - memory_fd_base);
    if (slot >= s.open.size() || !s.open[slot].bytes) return -1;
    OpenMemoryFile& file = s.open[slot];
    // At the end of the file this is 0, so the call returns 0 rather than an error.
    const std::size_t n = std::min(size, file.bytes->size() - file.pos);
    if (n > 0) std::memcpy(data, file.bytes->data() + file.pos, n);
    file.pos += n;
    return long(n);
}

long memory_read_at(int fd, unsigned char* data, std::size_t size, std::uint64_t offset) {
    MemoryState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const std::size_t slot = std::size_t(fd - memory_fd_base);
    if (slot >= s.open.size() || !s.open[slot].bytes) return -1;
    const std::string& bytes = *s.open[slot].bytes;
    // Comparing in 64 bits before narrowing the offset also keeps the subtraction below from
    // wrapping.
    if (offset >= bytes.size()) return 0;
    const std::size_t n = std::min(size, bytes.size() - std::size_t(offset));
    std::memcpy(data, bytes.data() + offset, n);
    return long(n);
}

void memory_close(int fd) {
    MemoryState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const std::size_t slot = std::size_t(fd - memory_fd_base);
    // A null pointer marks the slot free; the table does not shrink, so other descriptors keep
    // their index.
    if (slot < s.open.size()) s.open[slot] = {};
}

std::string memory_current_directory() {
    const MemoryFiles& set = *state().set;
    return normalised(set, set.current);
}

}  // namespace zad::platform

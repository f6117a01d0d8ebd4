/*
 * Decides whether a requested path may be served as a local media file, and opens it if so.
 * resolve_local_file first needs a known media ending, then resolves links, checks the real path
 * against the rules, and opens that path without following links. The rules are folders, functions
 * that supply folders, and functions that judge a single file; one match is enough. FileRoots
 * guards them with a lock, and checks work on a copy.
 */
#include "qf/file_roots.hpp"

#include "qf/text.hpp"

#include <array>
#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qf {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 16> k_media_types{{
    {"png", "image/png"},   {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
    {"webp", "image/webp"}, {"heic", "image/heic"},     {"bmp", "image/bmp"},   {"svg", "image/svg+xml"},
    {"tif", "image/tiff"},  {"tiff", "image/tiff"},     {"mp4", "video/mp4"},   {"mov", "video/quicktime"},
    {"webm", "video/webm"}, {"m4a", "audio/mp4"},       {"wav", "audio/wav"},   {"mp3", "audio/mpeg"},
}};

// Compares whole path parts, so "/data/pics2" isn't inside "/data/pics", while the folder itself
// counts as inside. Both paths must be canonical, since ".." and links aren't resolved here.
bool lies_inside(const fs::path& path, const fs::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        // A trailing separator shows up as an empty last part; it adds nothing.
        if (f->empty() && std::next(f) == folder.end()) break;
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

bool inside_folder(const fs::path& path, const fs::path& folder) {
    // A relative folder would be resolved against the current directory, so it matches nothing.
    if (!folder.is_absolute()) return false;
    std::error_code ec;
    // The folder is resolved on each check because the path already is: a folder given through a
    // link would otherwise never match. One that doesn't exist allows nothing.
    const fs::path canonical = fs::canonical(folder, ec);
    return !ec && lies_inside(path, canonical);
}

// Opens an absolute path with no symbolic link anywhere along it, so what is
// opened is exactly the file the path names now.
FileHandle open_without_links(const fs::path& canonical) {
    FileHandle dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return {};
    std::vector<std::string> parts;
    for (const auto& part : canonical.relative_path()) parts.push_back(part.string());
    // The path "/" has no parts and names no file.
    if (parts.empty()) return {};
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        // O_NOFOLLOW covers only the last part of a path, so each folder is opened by itself,
        // relative to the one before.
        FileHandle next(::openat(dir.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return {};
        dir = std::move(next);
    }
    // O_NONBLOCK so that a FIFO put in its place can't hang the request.
    FileHandle file(::openat(dir.get(), parts.back().c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) return {};
    // Non-blocking mode was needed only for the open; later reads should behave as usual.
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags >= 0) (void)::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
    return file;
}

}  // namespace

void FileRoots::add_allowed_folder(fs::path folder) {
    std::lock_guard hold(m_lock);
    m_rules.allowed_folders.push_back(std::move(folder));
}

void FileRoots::add_folder_source(FolderSource source) {
    // Shared and const, so copy_rules copies a pointer and not the function object.
    auto shared = std::make_shared<const FolderSource>(std::move(source));
    std::lock_guard hold(m_lock);
    m_rules.folder_sources.push_back(std::move(shared));
}

void FileRoots::add_file_filter(FileCheck filter) {
    auto shared = std::make_shared<const FileCheck>(std::move(filter));
    std::lock_guard hold(m_lock);
    m_rules.file_filters.push_back(std::move(shared));
}

// Callers run the sources and filters from this copy with the lock released, so such a function
// may itself use this FileRoots.
FileRoots::Rules FileRoots::copy_rules() const {
    std::lock_guard hold(m_lock);
    return m_rules;
}

std::optional<std::string> percent_decode_path(std::string_view text) {
    auto out = percent_decode_exact(text);
    // A decoded zero byte would cut the path short in system calls, so what is opened would differ
    // from what was checked.
    if (!out || !is_valid_utf8(*out) || out->find('\0') != std::string::npos) return std::nullopt;
    return out;
}

// Goes by the last ending, ignoring ASCII case: "a.b.PNG" gives image/png. ".png" alone and
// "photo." have no ending. The view points into the static table and stays valid.
std::optional<std::string_view> mime_type_for(const fs::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string ext = name.substr(dot + 1);
    if (ext.empty()) return std::nullopt;
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const auto& [known, type] : k_media_types) {
        if (ext == known) return type;
    }
    return std::nullopt;
}

bool is_inside_any(const fs::path& path, const std::vector<fs::path>& folders) {
    for (const auto& folder : folders) {
        if (inside_folder(path, folder)) return true;
    }
    return false;
}

// Expects a canonical path. Without rules nothing is allowed, and empty functions are skipped.
// Filters can only allow more; they can't veto a folder's match.
bool is_allowed_file(const FileRoots& roots, const fs::path& canonical) {
    const FileRoots::Rules rules = roots.copy_rules();
    for (const auto& folder : rules.allowed_folders) {
        if (inside_folder(canonical, folder)) return true;
    }
    for (const auto& source : rules.folder_sources) {
        if (*source && is_inside_any(canonical, (*source)())) return true;
    }
    for (const auto& filter : rules.file_filters) {
        if (*filter && (*filter)(canonical)) return true;
    }
    return false;
}

std::optional<LocalFile> resolve_local_file(const FileRoots& roots, std::string_view path) {
    const fs::path requested{std::string(path)};
    if (!mime_type_for(requested)) return std::nullopt;
    std::error_code ec;
    fs::path canonical = fs::canonical(requested, ec);
    if (ec) return std::nullopt;
    // A picture's name that leads to a file of another kind is refused.
    if (!mime_type_for(canonical)) return std::nullopt;
    if (!is_allowed_file(roots, canonical)) return std::nullopt;
    // Opens the path that was checked, not the one requested. If a link has taken the place of any
    // part since then, the open fails.
    FileHandle file = open_without_links(canonical);
    if (!file) return std::nullopt;
    struct stat st {};
    // Asks the open handle, so the kind and size belong to the very file that is returned.
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    LocalFile found;
    found.canonical = std::move(canonical);
    found.file = std::move(file);
    found.size = static_cast<std::uint64_t>(st.st_size);
    return found;
}

}  // namespace qf

#pragma once
// Which local files the pages may load through "/__file/" links, and with
// which media type they are served.
//
// The page server's calling order for one request: percent_decode_path of
// the rest of the link path, then resolve_local_file, then serve from the
// LocalFile it answers: read `file` (the descriptor), never reopen a path.
// The descriptor is the very file whose canonical path passed the rules: it
// is opened by walking the canonical path one component at a time without
// following any symbolic link, so a link swapped in after the check is
// refused instead of followed; it is a regular file (checked on the open
// descriptor). Type the answer with mime_type_for(canonical).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qf/files.hpp"

namespace qf {

// Folders worked out at the moment of each check.
using FolderSource = std::function<std::vector<std::filesystem::path>()>;
// Any other rule; given a file's canonical path.
using FileCheck = std::function<bool(const std::filesystem::path&)>;

// The rules: three lists, empty at start and only ever appended to. Checks
// work on copies taken under the lock, so rules may be added while checks run.
class FileRoots {
public:
    void add_allowed_folder(std::filesystem::path folder);
    void add_folder_source(FolderSource source);
    void add_file_filter(FileCheck filter);

    struct Rules {
        std::vector<std::filesystem::path> allowed_folders;
        std::vector<std::shared_ptr<const FolderSource>> folder_sources;
        std::vector<std::shared_ptr<const FileCheck>> file_filters;
    };
    Rules copy_rules() const;

private:
    mutable std::mutex m_lock;
    Rules m_rules;
};

struct LocalFile {
    std::filesystem::path canonical;   // serve under this name and type
    FileHandle file;                   // read from this
    std::uint64_t size = 0;            // bytes, as fstat saw them
};

// Decodes %XX escapes ("+" stays "+"); nothing for a bad escape, bytes that
// aren't UTF-8, or a NUL.
std::optional<std::string> percent_decode_path(std::string_view text);

// The media type for the path's extension (16 known ones, ASCII case ignored).
std::optional<std::string_view> mime_type_for(const std::filesystem::path& path);

// Whether the path lies inside one of the folders (each absolute and
// canonicalised first; the others skipped).
bool is_inside_any(const std::filesystem::path& path, const std::vector<std::filesystem::path>& folders);

// Whether a canonical file path is allowed by any rule.
bool is_allowed_file(const FileRoots& roots, const std::filesystem::path& canonical);

// The requested file, opened, when its name and its canonical name both have
// a known media type and the rules allow its canonical path; else nothing.
std::optional<LocalFile> resolve_local_file(const FileRoots& roots, std::string_view path);

}  // namespace qf

/*
 * Keeps the program's one identity and works out which folders it uses. The identity is installed
 * once and then read without a lock; until then readers get a fixed test identity. find_app_paths
 * places every folder under one root when a self-test variable names it, and otherwise asks
 * known_folder_path, which tries the environment and the user's folder settings before default
 * names under home. Paths are only computed here: no folder is created or tested for existence.
 * The last two functions build on the resulting AppPaths and tell a self-test by its
 * selftest_root.
 */
#include "qf/app_info.hpp"

#include "qf/files.hpp"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace qf {

namespace fs = std::filesystem;

// With "Test App" and "test-app" the scheme is "test-app", the identifier
// "local.quillfen.test-app" and the folder name "Test App".
AppInfo make_app_info(std::string name, std::string id, std::string version,
                      std::vector<std::string> protected_keys) {
    AppInfo info;
    info.name = std::move(name);
    info.id = std::move(id);
    // The parameters are already moved from, so derived fields must read the copies in info.
    info.scheme = info.id;
    info.identifier = "local.quillfen." + info.id;
    info.folder_name = info.name;
    info.app_user_model_id = info.identifier;
    info.version = std::move(version);
    info.protected_keys = std::move(protected_keys);
    return info;
}

AppInfo test_app_info() { return make_app_info("Test App", "test-app", "0.0.1"); }

namespace {

// Filled at most once and never freed, so a reference handed out stays good.
std::atomic<const AppInfo*> g_installed{nullptr};
// Serialises installers only; readers go through g_installed alone.
std::mutex g_install_lock;

const AppInfo& test_identity() {
    static const AppInfo* info = new AppInfo(test_app_info());
    return *info;
}

}  // namespace

// The first call wins: a later one drops its argument and returns the identity already kept, so
// callers should go on with the returned reference.
const AppInfo& install_app_info(AppInfo info) {
    std::lock_guard guard(g_install_lock);
    if (const AppInfo* kept = g_installed.load(std::memory_order_acquire)) return *kept;
    auto* kept = new AppInfo(std::move(info));
    // Published only once fully built; the release store pairs with the acquire load in app_info,
    // so a reader that sees the pointer also sees the finished fields.
    g_installed.store(kept, std::memory_order_release);
    return *kept;
}

// A reference taken before installation stays on the test identity and does not switch over later.
const AppInfo& app_info() {
    if (const AppInfo* kept = g_installed.load(std::memory_order_acquire)) return *kept;
    return test_identity();
}

std::string page_scheme() { return app_info().scheme; }

namespace {

// An empty variable counts as unset, so callers may look at the first character of a value without
// testing for emptiness.
std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

std::string system_text(int code) { return fill("{} ({})", std::generic_category().message(code), code); }

Result<fs::path> home_folder() {
    if (auto home = env_value("HOME")) return fs::path(*home);
    // No HOME in the environment: ask the user database.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit, hence the fallback size. The strings in pw
    // point into this buffer, so the path is copied out before it goes away.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
    // A user without an entry gives rc 0 and a null found, so rc alone is not enough; that case is
    // reported as ENOENT.
    if (rc == 0 && found && found->pw_dir && *found->pw_dir) return fs::path(found->pw_dir);
    return fail(system_text(rc != 0 ? rc : ENOENT));
}

// A base folder variable must be absolute; anything else is ignored.
std::optional<fs::path> absolute_env_folder(const char* name) {
    auto v = env_value(name);
    if (!v || v->front() != '/') return std::nullopt;
    return fs::path(*v);
}

// Reads KEY="value" from user-dirs.dirs: the value is "$HOME", "$HOME/..."
// or an absolute path; backslash escapes the next character. Other forms
// are ignored like the desktop's own tools ignore them.
std::optional<fs::path> user_dir_from_file(const fs::path& file, std::string_view key, const fs::path& home) {
    const auto text = read_whole_file(file);
    if (!text) return std::nullopt;
    std::optional<fs::path> found;
    std::string_view rest(*text);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view s = rest.substr(0, end);
        // The line is taken off before it is parsed, so every continue below moves on to the next
        // one instead of looping on the same text.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        auto skip_blanks = [&] {
            while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        };
        skip_blanks();
        // Only a prefix test: a longer name such as XDG_VIDEOS_DIR2 passes here and is turned away
        // by the "=" check. Lines starting with "#" stop here.
        if (!s.starts_with(key)) continue;
        s.remove_prefix(key.size());
        skip_blanks();
        if (s.empty() || s.front() != '=') continue;
        s.remove_prefix(1);
        skip_blanks();
        if (s.empty() || s.front() != '"') continue;
        s.remove_prefix(1);
        std::string value;
        bool closed = false;
        for (std::size_t i = 0; i < s.size(); ++i) {
            // An escaped quote joins the value instead of ending it: "$HOME/a\"b" reads as
            // $HOME/a"b.
            if (s[i] == '\\' && i + 1 < s.size()) {
                value += s[++i];
            } else if (s[i] == '"') {
                closed = true;
                break;
            } else {
                value += s[i];
            }
        }
        // An unclosed quote voids the line and leaves an earlier match standing; text after a
        // closing quote is ignored.
        if (!closed) continue;
        if (value == "$HOME") {
            found = home;
        } else if (value.starts_with("$HOME/")) {
            std::string rest = value.substr(6);
            // With home /home/u, "$HOME/Clips" gives /home/u/Clips, and "$HOME/" gives /home/u
            // without a trailing slash.
            found = rest.empty() ? home : home / rest;
        } else if (value.starts_with("/")) {
            found = fs::path(value);
        }
        // The last valid line wins, as a later assignment would in a shell.
    }
    return found;
}

fs::path config_home(const fs::path& home) {
    if (auto v = absolute_env_folder("XDG_CONFIG_HOME")) return *v;
    return home / ".config";
}

}  // namespace

// Home is needed first for every kind, so its failure is returned even where an XDG variable would
// have named the folder.
Result<fs::path> known_folder_path(KnownFolder folder) {
    auto home = home_folder();
    if (!home) return fail(home.error());
    switch (folder) {
        case KnownFolder::Profile:
            return *home;
        case KnownFolder::RoamingAppData:
            return config_home(*home);
        case KnownFolder::Cache:
            if (auto v = absolute_env_folder("XDG_CACHE_HOME")) return *v;
            return *home / ".cache";
        case KnownFolder::Videos:
        case KnownFolder::Pictures:
        case KnownFolder::Documents:
        case KnownFolder::Downloads: {
            const char* key = folder == KnownFolder::Videos      ? "XDG_VIDEOS_DIR"
                              : folder == KnownFolder::Pictures  ? "XDG_PICTURES_DIR"
                              : folder == KnownFolder::Documents ? "XDG_DOCUMENTS_DIR"
                                                                 : "XDG_DOWNLOAD_DIR";
            if (auto dir = user_dir_from_file(config_home(*home) / "user-dirs.dirs", key, *home)) return *dir;
            // No entry: the folder of that name in the home folder, where the
            // desktop's own set-up puts it and where the pages say it is.
            const char* plain = folder == KnownFolder::Videos      ? "Videos"
                                : folder == KnownFolder::Pictures  ? "Pictures"
                                : folder == KnownFolder::Documents ? "Documents"
                                                                   : "Downloads";
            return *home / plain;
        }
    }
    return *home;
}

Result<AppPaths> find_app_paths(const AppInfo& info) {
    std::optional<std::string> root = env_value("QF_SELFTEST");
    if (!root) root = env_value("QX_SELFTEST");

    AppPaths paths;
    paths.id = info.id;
    if (root) {
        std::error_code ec;
        // Made absolute so that a later change of working directory cannot move the folders:
        // "run1" started from /work gives /work/run1/userData.
        fs::path r = fs::absolute(fs::path(*root), ec);
        if (ec) return fail(ec.message());
        paths.home = r;
        paths.userData = r / "userData";
        paths.videos = r / "videos";
        paths.pictures = r / "pictures";
        paths.documents = r / "documents";
        paths.downloads = r / "downloads";
        paths.cache = r / "cache";
        paths.temp = r / "temp";
        paths.selftest_root = r;
        return paths;
    }

    // Looked up in a fixed order so the first failure is the one reported.
    auto roaming = known_folder_path(KnownFolder::RoamingAppData);
    if (!roaming) return fail(roaming.error());
    auto profile = known_folder_path(KnownFolder::Profile);
    if (!profile) return fail(profile.error());
    auto videos = known_folder_path(KnownFolder::Videos);
    if (!videos) return fail(videos.error());
    auto pictures = known_folder_path(KnownFolder::Pictures);
    if (!pictures) return fail(pictures.error());
    auto documents = known_folder_path(KnownFolder::Documents);
    if (!documents) return fail(documents.error());
    auto downloads = known_folder_path(KnownFolder::Downloads);
    if (!downloads) return fail(downloads.error());
    auto cache = known_folder_path(KnownFolder::Cache);
    if (!cache) return fail(cache.error());

    paths.home = *profile;
    // Only userData gets the app's folder name here; the other folders stay the person's shared
    // ones.
    paths.userData = *roaming / info.folder_name;
    paths.videos = *videos;
    paths.pictures = *pictures;
    paths.documents = *documents;
    paths.downloads = *downloads;
    paths.cache = *cache;
    // An unset, empty or relative TMPDIR ends in /tmp.
    if (auto tmp = absolute_env_folder("TMPDIR"))
        paths.temp = *tmp;
    else
        paths.temp = "/tmp";
    return paths;
}

// The id keeps apps apart in the shared cache folder: /home/u/.cache with "test-app" gives
// /home/u/.cache/test-app-updater.
fs::path updates_folder(const AppPaths& paths) {
    if (paths.selftest_root) return *paths.selftest_root / "updates";
    return paths.cache / fill("{}-updater", paths.id);
}

// The subfolder's name comes from the installed identity, not from paths, so installation has to
// come first.
fs::path app_documents_folder(const AppPaths& paths, const fs::path& folder) {
    if (paths.selftest_root) return folder;
    return folder / app_info().name;
}

}  // namespace qf

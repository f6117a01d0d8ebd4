#pragma once
// Who the app is, and where its folders are.
//
// The identity is installed once at start-up and can then be read from
// anywhere without a Ctx (error texts name the app; the page scheme comes
// from it). The folders are worked out once into an AppPaths: from the
// desktop's standard folders normally, or all under one self-test root so a
// self-test never touches the person's real files.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qf/common.hpp"

namespace qf {

struct AppInfo {
    std::string name;               // display name; also the app's folder in Documents
    std::string id;                 // id word
    std::string scheme;             // URL scheme the pages are served under
    std::string identifier;         // "local.quillfen." + id
    std::string folder_name;        // folder under the per-user application data
    std::string app_user_model_id;  // the identity given to the desktop
    std::string version;
    std::vector<std::string> protected_keys;  // settings keys pages may not set
};

// An identity with the derived fields filled the usual way: scheme = id,
// identifier and app_user_model_id = "local.quillfen." + id, folder = name.
AppInfo make_app_info(std::string name, std::string id, std::string version,
                      std::vector<std::string> protected_keys = {});

// "Test App" / "test-app" / "0.0.1", no protected keys.
AppInfo test_app_info();

// Keeps `info` as the process-wide identity unless one is kept already (the
// first stays). Answers the kept identity. Safe from any thread.
const AppInfo& install_app_info(AppInfo info);

// The kept identity, or the test identity before any install.
const AppInfo& app_info();

std::string page_scheme();

struct AppPaths {
    std::filesystem::path home;
    std::filesystem::path userData;
    std::filesystem::path videos;
    std::filesystem::path pictures;
    std::filesystem::path documents;
    std::filesystem::path downloads;
    std::filesystem::path cache;
    std::filesystem::path temp;
    std::string id;
    std::optional<std::filesystem::path> selftest_root;
};

// The desktop's standard per-user folders.
enum class KnownFolder { RoamingAppData, Profile, Videos, Pictures, Documents, Downloads, Cache };

// On Linux: the home folder ($HOME, else the user database),
// $XDG_CONFIG_HOME (else ~/.config), $XDG_CACHE_HOME (else ~/.cache), and
// the user's folders from user-dirs.dirs as the desktop's own tools read
// them, each "Documents", "Pictures", "Videos" or "Downloads" in the home
// folder when not set there. Relative values of the variables are ignored.
Result<std::filesystem::path> known_folder_path(KnownFolder folder);

// From "QF_SELFTEST", else "QX_SELFTEST" (an empty value counts as unset):
// everything under that root. Otherwise the known folders. Creates nothing.
Result<AppPaths> find_app_paths(const AppInfo& info);

std::filesystem::path updates_folder(const AppPaths& paths);

// The app's own folder in `folder` (callers pass the documents folder);
// under a self-test root, `folder` itself.
std::filesystem::path app_documents_folder(const AppPaths& paths, const std::filesystem::path& folder);

}  // namespace qf

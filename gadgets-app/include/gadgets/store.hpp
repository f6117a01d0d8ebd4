#pragma once
// The gadget folders on disk: Documents/Partwise/Gadgets/<stamp> <name>/ with
// "gadget.json", its last good copy "gadget.json.bak", damaged copies set
// aside as "gadget.json.bad-<stamp>" and an optional "cover.jpg".
//
// One store per process. It has no thread of its own: the gadgets module
// calls it from blocking jobs. The store lock serialises all file work on
// gadget folders and is not re-entrant: list_gadgets, open_gadget and
// create_gadget take it themselves; the functions marked "caller holds the
// lock" must be called with lock() held, and never take it.

#include <cstdint>
#include <filesystem>
#include <sys/stat.h>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <qf/common.hpp>
#include <qf/events.hpp>
#include <qf/files.hpp>

#include <gadgets/gadget.hpp>

namespace gadgets {

struct ListedGadget {
    std::filesystem::path folder;
    Gadget record;
};

inline constexpr std::string_view k_gadget_gone = "That gadget isn't there any more.";

class GadgetStore {
public:
    // How the store writes files; write_file_atomically unless a test gives
    // another.
    using FileWriter = std::function<qf::FileStatus(const std::filesystem::path&, std::string_view)>;

    // root is the Gadgets folder; nothing is created until a gadget is made.
    GadgetStore(std::filesystem::path root, std::shared_ptr<qf::AppNotes> notes, FileWriter writer = {});

    const std::filesystem::path& root() const { return m_root; }

    // The store lock.
    std::mutex& lock() { return m_lock; }

    // Every readable gadget, newest "edited" first. Takes the lock for the scan.
    std::vector<ListedGadget> list_gadgets();

    // Every readable gadget in folder-name order; rebuilds the id index and
    // gives folder copies that repeat an id a new id of their own.
    // Caller holds the lock.
    std::vector<ListedGadget> scan_gadgets();

    // What the list pages show of one gadget, and what it is sorted by.
    struct ListedCard {
        std::filesystem::path folder;
        std::string edited;  // the record's "edited" text, "" without one
        qf::Json card;
    };
    using CardMaker = std::function<qf::Json(const ListedGadget&)>;

    // scan_gadgets, answering cards: a gadget whose "gadget.json" is the same
    // file as at an earlier scan (same device, inode, size, change and
    // modification times) and was not written by the store since keeps the
    // card made then, so its file is not read again. Caller holds the lock.
    std::vector<ListedCard> scan_cards(const CardMaker& make_card);

    // The folder of the gadget with that id, or k_gadget_gone. Scans once when
    // the index doesn't know it (or its "gadget.json" is gone). Caller holds
    // the lock.
    qf::Result<std::filesystem::path> find_gadget(std::string_view id);

    // The folder and the cleaned record of the gadget with that id, or
    // k_gadget_gone. Caller holds the lock.
    qf::Result<ListedGadget> find_and_read(std::string_view id);
    // The gadget's record with its "cover" link, or k_gadget_gone. Takes the lock.
    qf::Result<Gadget> open_gadget(std::string_view id);

    // The folder's cleaned record; nothing when it has none or it can't be
    // read. A damaged "gadget.json" is set aside and restored from
    // "gadget.json.bak" when that is good; either way the person gets a note.
    // A restore that couldn't be written is tried again by a later read
    // (a ".bad-" copy beside a missing "gadget.json" tells of it).
    // Caller holds the lock.
    std::optional<Gadget> read_gadget(const std::filesystem::path& folder);

    // Writes the record in the "gadget.json" format. Caller holds the lock.
    qf::FileStatus write_gadget_file(const std::filesystem::path& path, const Gadget& record);

    // Writes a changed record over a gadget (keeping its "id" and "created",
    // stamping "edited"), refreshes "gadget.json.bak" unless it is younger
    // than 120 seconds, and moves the folder to the new name when the name
    // changed. Answers the record with "cover", or the failure sentence.
    // Caller holds the lock.
    qf::Result<Gadget> save_gadget(const std::filesystem::path& folder, const Gadget& stored,
                                   const qf::Json& incoming);

    // Makes a new gadget folder with a new id, its "gadget.json" and, when
    // given, "cover.jpg". Answers the record with "cover", or the failure
    // sentence. Takes the lock.
    qf::Result<Gadget> create_gadget(const qf::Json& incoming, std::optional<std::string> cover);

    // The whole "cover.jpg" of a gadget folder; nothing when there is none
    // or it can't be read. Caller holds the lock.
    std::optional<std::string> read_cover(const std::filesystem::path& folder);

    // Drops an id from the index (its folder went to the Recycle Bin).
    // Caller holds the lock.
    void forget_gadget(std::string_view id);

private:
    std::optional<std::string> give_own_id(const std::filesystem::path& folder, Gadget& record);
    qf::FileStatus write_bytes(const std::filesystem::path& path, std::string_view bytes);
    void refresh_backup(const std::filesystem::path& folder);
    std::optional<Gadget> restore_from_backup(const std::filesystem::path& folder, bool first_time);
    std::filesystem::path renamed_folder(const std::filesystem::path& folder, const Gadget& record);

    std::filesystem::path m_root;
    std::shared_ptr<qf::AppNotes> m_notes;
    FileWriter m_writer;
    std::mutex m_lock;
    std::map<std::string, std::filesystem::path, std::less<>> m_index;

    // The identity and times of a "gadget.json" when its card was made.
    struct FileStamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        struct timespec changed {};
        struct timespec modified {};
        bool operator==(const FileStamp& o) const;
    };
    struct CachedCard {
        FileStamp stamp;
        std::string id;
        std::string edited;
        qf::Json card;
    };
    std::map<std::filesystem::path, CachedCard> m_cards;
    std::uint64_t m_writes = 0;  // files the store has written, to tell a read that wrote
};

// The sub-folders of root (links to folders included), in the order the
// system lists them; none when root can't be listed.
std::vector<std::filesystem::path> gadget_folders(const std::filesystem::path& root);

// Stable sort by "edited", newest first; a missing "edited" sorts last.
void sort_gadgets(std::vector<ListedGadget>& list);

// The cleaned record in the bytes of a "gadget.json": nothing unless they are
// JSON with a non-empty "id" and a "parts" array.
std::optional<Gadget> parse_gadget(std::string_view bytes);

// "20250304-0506 Desk fan" gives ("20250304-0506", "Desk fan"): 8 digits, a
// dash and 4 digits, then the words with the white space before them removed.
std::optional<std::pair<std::string, std::string>> split_stamp(std::string_view text);

// The record as "gadget.json" holds it: two-space indentation, UTF-8 as is,
// no newline at the end.
std::string render_gadget(const Gadget& record);

// The failure sentence followed by what went wrong, in the person's words.
std::string disk_error_words(std::string_view sentence, std::error_code error);

// The page link of the folder's "cover.jpg" (its path on the app's page
// origin, with the picture's write time so a new picture is loaded again),
// or null when there is none.
qf::Json cover_url(const std::filesystem::path& folder);

// Whether a canonical file path is a gadget's "cover.jpg": named exactly so,
// directly inside a folder of the Gadgets folder.
bool is_cover_file(const std::filesystem::path& gadgets_folder, const std::filesystem::path& canonical);

// The folder name for a gadget: the stamp, a space and the name made safe,
// kept short enough in bytes for a numbered suffix to fit a file name.
std::string gadget_folder_base(std::string_view stamp, std::string_view name);

}  // namespace gadgets

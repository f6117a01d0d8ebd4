/*
 * Keeps each gadget in a folder of its own with gadget.json, its backup and a cover picture, and
 * reads, repairs, saves and renames them. Scans walk the folders in name order, rebuild m_index
 * from id to folder, and give copied folders new ids; scan_cards also reuses cards from m_cards.
 * Lookups try m_index and scan on a miss. File writes go through write_bytes, which drops the
 * folder's cached card. list_gadgets, open_gadget and create_gadget take m_lock themselves; the
 * scans, find_and_read and save_gadget don't, so their caller holds it.
 */
#include <gadgets/store.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include <qf/app_info.hpp>
#include <qf/json_text.hpp>
#include <qf/log.hpp>
#include <qf/text.hpp>
#include <qf/url.hpp>

#include <gadgets/clean.hpp>
#include <gadgets/uuid.hpp>

namespace gadgets {
namespace fs = std::filesystem;
namespace chr = std::chrono;

namespace {

constexpr std::string_view k_tag = "gadgets";
constexpr int k_max_numbered = qf::k_max_numbered_names;
// Linux allows 255 bytes in one name; folder names stay under this so that a
// "-999" or a ".bad-" suffix always fits.
constexpr std::size_t k_max_name_bytes = 240;
constexpr auto k_backup_window = chr::seconds(120);

// Has to be called straight after the failed system call, before another call can overwrite errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

// File names on Linux may hold any bytes; the name as text has U+FFFD for them.
std::string own_name(const fs::path& folder) { return qf::valid_utf8_text(folder.filename().native()); }

std::string error_text(const std::error_code& ec) { return ec.message(); }

// stat follows links, so a link to a regular file counts too.
bool is_file(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string text_or_empty(const qf::Json& record, const char* key) {
    auto it = record.find(key);
    return (it != record.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

qf::Json value_or_null(const qf::Json& record, const char* key) {
    if (!record.is_object()) return nullptr;
    auto it = record.find(key);
    return it == record.end() ? qf::Json() : *it;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as months 10 and 11 of the year before, which puts the leap day
    // at the end of the year. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe
    // 135080; 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// An RFC 3339 date and time ("2025-03-04T05:06:07.000Z", "...+02:00").
std::optional<chr::system_clock::time_point> read_rfc3339(std::string_view s) {
    auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
        if (at + n > s.size()) return std::nullopt;
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return std::nullopt;
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2), mi = digits(14, 2),
         sec = digits(17, 2);
    // The number checks stand first: when sec was read the text has at least 19 characters, so the
    // separators can be looked at without running past the end.
    if (!y || !mo || !d || !h || !mi || !sec || s[4] != '-' || s[7] != '-' ||
        (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    // Second 60 is let through for leap seconds and comes out as the first second of the next
    // minute.
    if (*mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *sec > 60) return std::nullopt;
    std::size_t i = 19;
    chr::nanoseconds frac{0};
    if (i < s.size() && s[i] == '.') {
        ++i;
        // The first digit is worth 100000000 ns and each later one a tenth of the one before, so
        // ".5" gives 500000000. After nine digits scale is 0, and further digits are passed over
        // without adding anything.
        std::int64_t scale = 100000000, ns = 0;
        std::size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            ns += (s[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
        if (i == start) return std::nullopt;
        frac = chr::nanoseconds(ns);
    }
    if (i >= s.size()) return std::nullopt;
    chr::seconds offset{0};
    if (s[i] == 'Z' || s[i] == 'z') {
        ++i;
    } else if (s[i] == '+' || s[i] == '-') {
        auto oh = digits(i + 1, 2), om = digits(i + 4, 2);
        if (!oh || !om || s[i + 3] != ':') return std::nullopt;
        // The offset is how far local time is ahead of UTC, so it is subtracted below:
        // 05:06:07+02:00 becomes 03:06:07 UTC.
        offset = chr::hours(*oh) + chr::minutes(*om);
        if (s[i] == '-') offset = -offset;
        i += 6;
    } else {
        return std::nullopt;
    }
    // Anything left after the zone makes the whole text invalid.
    if (i != s.size()) return std::nullopt;
    const auto days = days_from_civil(*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d));
    const auto t = chr::sys_days(chr::days(days)) + chr::hours(*h) + chr::minutes(*mi) + chr::seconds(*sec) - offset;
    return chr::time_point_cast<chr::system_clock::duration>(t + frac);
}

chr::nanoseconds mtime_of(const struct stat& st) {
    return chr::seconds(st.st_mtim.tv_sec) + chr::nanoseconds(st.st_mtim.tv_nsec);
}

}  // namespace

// ---- free functions ------------------------------------------------------

std::vector<fs::path> gadget_folders(const fs::path& root) {
    // A root that can't be opened, such as one not made yet, gives an empty list. Entries come in
    // whatever order the disk has them, so the scans sort them.
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        fs::path path = root / it->path().filename();
        std::error_code kind_ec;
        if (fs::is_directory(path, kind_ec) && !kind_ec) out.push_back(std::move(path));
    }
    return out;
}

void sort_gadgets(std::vector<ListedGadget>& list) {
    // Newest first, comparing the texts as they are; a record without "edited" goes last. Being
    // stable, the sort leaves equal ones in the order the scan gave.
    std::stable_sort(list.begin(), list.end(), [](const ListedGadget& a, const ListedGadget& b) {
        return text_or_empty(a.record, "edited") > text_or_empty(b.record, "edited");
    });
}

// Sets what counts as damaged for read_gadget and as a good copy for the backup: the bytes must
// parse to an object with a non-empty id and an array of parts.
std::optional<Gadget> parse_gadget(std::string_view bytes) {
    auto parsed = qf::parse_json_compat(bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    if (clean_line(value_or_null(*parsed, "id"), 64).empty()) return std::nullopt;
    auto parts = parsed->find("parts");
    if (parts == parsed->end() || !parts->is_array()) return std::nullopt;
    return normalize_gadget(*parsed);
}

// The stamp is eight digits, a dash and four digits: "20250304-0506 Desk lamp" gives
// "20250304-0506" and "Desk lamp". The words may be empty; a text without the stamp gives none.
std::optional<std::pair<std::string, std::string>> split_stamp(std::string_view text) {
    if (text.size() < 13) return std::nullopt;
    for (std::size_t i = 0; i < 13; ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (i == 8 ? text[i] != '-' : !digit) return std::nullopt;
    }
    std::string words(qf::trim_white_start(text.substr(13)));
    return std::make_pair(std::string(text.substr(0, 13)), std::move(words));
}

// With replace, bytes that aren't valid UTF-8 become U+FFFD; the default handler would throw in
// the middle of a save.
std::string render_gadget(const Gadget& record) {
    return record.dump(2, ' ', false, qf::Json::error_handler_t::replace);
}

// sentence has to end with its own full stop, as the reason follows it: "The gadget couldn't be
// saved. Input/output error." The stop after a system message is added only when it lacks one.
std::string disk_error_words(std::string_view sentence, std::error_code error) {
    if (qf::is_write_refused_error(error)) return qf::fill("{} Partwise isn't allowed to write in that folder.", sentence);
    if (qf::is_disk_full_error(error)) return qf::fill("{} There is not enough free space on the disk.", sentence);
    std::string what = error.message();
    if (!what.empty() && what.back() != '.') what += '.';
    return qf::fill("{} {}", sentence, what);
}

qf::Json cover_url(const fs::path& folder) {
    const fs::path path = folder / "cover.jpg";
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return nullptr;
    const auto written = mtime_of(st);
    if (written < chr::nanoseconds(0)) return nullptr;

    // The absolute path stays absolute: the page server takes everything
    // after "/__file/" as the path, so the link reads "/__file//home/...".
    const std::string encoded = qf::percent_encode(qf::valid_utf8_text(path.native()), "/");
    // The time of the last write goes behind the "?", so a picture written later has a different
    // link and a page doesn't keep showing the one it has cached.
    const auto ms = chr::duration_cast<chr::milliseconds>(written).count();
    return qf::page_origin(qf::page_scheme()) + "/__file/" + encoded + "?" + qf::detail::to_text(ms);
}

// canonical has to be resolved by the caller; only gadgets_folder is resolved here. The file must
// lie exactly one folder below the root: root/a/cover.jpg passes and root/a/b/cover.jpg doesn't.
// This form of std::equal also compares the lengths, so a path that merely begins like the root
// fails.
bool is_cover_file(const fs::path& gadgets_folder, const fs::path& canonical) {
    if (canonical.filename() != "cover.jpg") return false;
    std::error_code ec;
    const fs::path root = fs::canonical(gadgets_folder, ec);
    if (ec) return false;
    const fs::path grandparent = canonical.parent_path().parent_path();
    return std::equal(root.begin(), root.end(), grandparent.begin(), grandparent.end());
}

std::string gadget_folder_base(std::string_view stamp, std::string_view name) {
    std::string safe = safe_file_name(name);
    const std::size_t suffix = std::string_view("-999").size();
    // A 13-byte stamp, a space and 4 bytes for "-999" make 18, which leaves 222 for the name.
    // std::min keeps the unsigned subtraction from wrapping round when a stamp is too long.
    const std::size_t room = k_max_name_bytes - std::min(k_max_name_bytes, stamp.size() + 1 + suffix);
    if (safe.size() > room) {
        // The cut can leave a space or a dot at the end, so those are taken off, and a name that
        // is used up gets a plain one instead.
        safe.resize(qf::utf8_prefix(safe, room).size());
        while (!safe.empty() && (safe.back() == ' ' || safe.back() == '.')) safe.pop_back();
        if (safe.empty()) safe = "New gadget";
    }
    return qf::fill("{} {}", stamp, safe);
}

// ---- the store -------------------------------------------------------------

GadgetStore::GadgetStore(fs::path root, std::shared_ptr<qf::AppNotes> notes, FileWriter writer)
    : m_root(std::move(root)), m_notes(std::move(notes)), m_writer(std::move(writer)) {}

qf::FileStatus GadgetStore::write_bytes(const fs::path& path, std::string_view bytes) {
    // Whatever the file's times say afterwards, a card of this folder made
    // before the write is not trusted again.
    m_cards.erase(path.parent_path());
    // Counted even if the write then fails. scan_cards compares the count around read_gadget to
    // learn whether reading tried to write.
    ++m_writes;
    if (m_writer) return m_writer(path, bytes);
    return qf::write_file_atomically(path, bytes);
}

qf::FileStatus GadgetStore::write_gadget_file(const fs::path& path, const Gadget& record) {
    return write_bytes(path, render_gadget(record));
}

std::vector<ListedGadget> GadgetStore::list_gadgets() {
    std::vector<ListedGadget> list;
    {
        // The scan rebuilds m_index and may write files, so it needs the lock; the sort works on a
        // local list and doesn't.
        std::lock_guard hold(m_lock);
        list = scan_gadgets();
    }
    sort_gadgets(list);
    return list;
}

std::vector<ListedGadget> GadgetStore::scan_gadgets() {
    auto folders = gadget_folders(m_root);
    // A fixed order decides which folder keeps a shared id: with the same id in "A" and "B", "A"
    // comes first and keeps it, and "B" gets a new one.
    std::sort(folders.begin(), folders.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    m_index.clear();
    std::set<std::string, std::less<>> seen;
    // A link to another gadget's folder is that folder again: read once.
    std::set<std::pair<dev_t, ino_t>> read_folders;
    std::vector<ListedGadget> out;
    for (auto& folder : folders) {
        struct stat st;
        // Device and inode tell folders apart whatever path leads to them. If stat fails, the
        // folder still goes on to read_gadget.
        if (::stat(folder.c_str(), &st) == 0 && !read_folders.insert({st.st_dev, st.st_ino}).second) continue;
        auto record = read_gadget(folder);
        if (!record) continue;
        std::string id = text_or_empty(*record, "id");
        if (seen.count(id) != 0) {
            auto fresh = give_own_id(folder, *record);
            if (!fresh) continue;
            id = std::move(*fresh);
        }
        seen.insert(id);
        m_index[id] = folder;
        out.push_back(ListedGadget{folder, std::move(*record)});
    }
    return out;
}

// A copied folder: the first in name order keeps the id, this one gets its
// own so that each id names one gadget. Answers the new id, or none when it
// couldn't be written (the copy is then left out of the listing).
std::optional<std::string> GadgetStore::give_own_id(const fs::path& folder, Gadget& record) {
    // The id is put into record before the write, so after a failure record holds an id that isn't
    // on disk; both scans then skip the folder.
    std::string fresh = new_uuid();
    record["id"] = fresh;
    if (auto written = write_gadget_file(folder / "gadget.json", record); !written) {
        qf::log(k_tag, qf::fill("a copied gadget couldn't get its own id: {}", error_text(written.error())));
        return std::nullopt;
    }
    return fresh;
}

// Inode and change time catch what size and modified time would miss, such as a file swapped for
// another of the same length and date.
bool GadgetStore::FileStamp::operator==(const FileStamp& o) const {
    const auto same = [](const struct timespec& a, const struct timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return device == o.device && inode == o.inode && size == o.size && same(changed, o.changed) &&
           same(modified, o.modified);
}

// Takes the same steps as scan_gadgets, new ids for copies included, but turns each record into a
// card and reuses the card when the file's stamp is unchanged. Such a folder costs two stat calls
// and no reading or parsing.
std::vector<GadgetStore::ListedCard> GadgetStore::scan_cards(const CardMaker& make_card) {
    auto folders = gadget_folders(m_root);
    std::sort(folders.begin(), folders.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    m_index.clear();
    std::set<std::string, std::less<>> seen;
    std::set<std::pair<dev_t, ino_t>> read_folders;
    // Only cards met in this scan are carried over, so those of removed folders go when kept
    // replaces m_cards.
    std::map<fs::path, CachedCard> kept;
    std::vector<ListedCard> out;
    for (auto& folder : folders) {
        struct stat st;
        if (::stat(folder.c_str(), &st) == 0 && !read_folders.insert({st.st_dev, st.st_ino}).second) continue;
        // The file's stamp is taken before it is read: a change after this
        // moment makes the next scan read it again.
        std::optional<FileStamp> stamp;
        if (struct stat file; ::stat((folder / "gadget.json").c_str(), &file) == 0 && S_ISREG(file.st_mode))
            stamp = FileStamp{file.st_dev, file.st_ino, file.st_size, file.st_ctim, file.st_mtim};
        // The id must also be new in this scan. A second folder with the same id has to be read,
        // or give_own_id couldn't part the two.
        if (auto it = m_cards.find(folder); stamp && it != m_cards.end() && it->second.stamp == *stamp &&
                                            seen.count(it->second.id) == 0) {
            seen.insert(it->second.id);
            m_index[it->second.id] = folder;
            out.push_back(ListedCard{folder, it->second.edited, it->second.card});
            kept.emplace(folder, std::move(it->second));
            continue;
        }
        // read_gadget may write a backup back into place, and that shows as a higher count.
        const std::uint64_t writes_before = m_writes;
        auto record = read_gadget(folder);
        if (!record) continue;
        std::string id = text_or_empty(*record, "id");
        bool rewritten = m_writes != writes_before;
        if (seen.count(id) != 0) {
            auto fresh = give_own_id(folder, *record);
            if (!fresh) continue;
            id = std::move(*fresh);
            rewritten = true;
        }
        seen.insert(id);
        m_index[id] = folder;
        // Taken out now, because the next line moves the record away.
        std::string edited = text_or_empty(*record, "edited");
        qf::Json card = make_card(ListedGadget{folder, std::move(*record)});
        // A file the read itself put back or rewrote has a new stamp: its
        // card is made again next time rather than kept under the old one.
        if (stamp && !rewritten) kept[folder] = CachedCard{*stamp, id, edited, card};
        out.push_back(ListedCard{folder, std::move(edited), std::move(card)});
    }
    m_cards = std::move(kept);
    return out;
}

// An index entry is believed while its gadget.json is still there. After a move or removal outside
// the program, one full scan rebuilds the index, and an id that is still absent fails with
// k_gadget_gone.
qf::Result<fs::path> GadgetStore::find_gadget(std::string_view id) {
    if (auto it = m_index.find(id); it != m_index.end() && is_file(it->second / "gadget.json")) return it->second;
    scan_gadgets();
    if (auto it = m_index.find(id); it != m_index.end()) return it->second;
    return qf::fail(std::string(k_gadget_gone));
}

qf::Result<ListedGadget> GadgetStore::find_and_read(std::string_view id) {
    auto folder = find_gadget(id);
    if (!folder) return qf::fail(folder.error());
    // The lookup can succeed and the read still fail, for instance when the file is damaged and
    // has no good copy. The caller gets the same answer as for an unknown id.
    auto record = read_gadget(*folder);
    if (!record) return qf::fail(std::string(k_gadget_gone));
    return ListedGadget{std::move(*folder), std::move(*record)};
}

qf::Result<Gadget> GadgetStore::open_gadget(std::string_view id) {
    std::lock_guard hold(m_lock);
    auto found = find_and_read(id);
    if (!found) return qf::fail(found.error());
    // Worked out on each opening, as the link depends on where the folder is and when the picture
    // was written.
    found->record["cover"] = cover_url(found->folder);
    return std::move(found->record);
}

namespace {

// The words that name a gadget in a note: its folder name without the stamp.
std::string gadget_words(const fs::path& folder) {
    // "20250304-0506 Desk lamp" is called "Desk lamp" in a note; a name without a stamp, or with
    // nothing after it, is used whole.
    const std::string name = own_name(folder);
    if (auto split = split_stamp(name); split && !split->second.empty()) return split->second;
    return name;
}

bool has_set_aside_record(const fs::path& folder) {
    std::error_code ec;
    // An error while listing ends the search as if nothing was found.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().native().starts_with("gadget.json.bad-")) return true;
    }
    return false;
}

}  // namespace

// Reading can rename and write files. A file that exists but can't be read is left where it is,
// since its content may be fine; one that is read but fails parse_gadget is set aside and its
// backup tried. The caller gets a normalized record or none.
std::optional<Gadget> GadgetStore::read_gadget(const fs::path& folder) {
    const fs::path file = folder / "gadget.json";
    auto bytes = qf::read_whole_file(file);
    if (!bytes) {
        if (!qf::is_missing_file_error(bytes.error())) {
            qf::log(k_tag, qf::fill("a gadget couldn't be read: {}", error_text(bytes.error())));
            return std::nullopt;
        }
        // Set aside before, but its last good copy couldn't be written back
        // then (a full disk, a crash): try again.
        if (has_set_aside_record(folder)) return restore_from_backup(folder, false);
        // A folder with no record and nothing set aside isn't taken for a gadget, even if it holds
        // a backup.
        return std::nullopt;
    }
    if (auto record = parse_gadget(*bytes)) return record;

    // Damaged: set the file aside under a free name, then try the last good copy.
    const std::string stamp = qf::second_stamp(qf::now_local());
    // The rename refuses to replace a file, so a record set aside earlier in the same second is
    // kept and another name is tried.
    auto aside = qf::take_free_name("gadget.json.bad-" + stamp, [&](const std::string& candidate) {
        return qf::rename_no_replace(file, folder / candidate);
    });
    if (!aside) {
        if (qf::is_name_taken_error(aside.error())) {
            // Without this line the gadget would drop out of the list unexplained.
            qf::log(k_tag, qf::fill("a damaged gadget couldn't be set aside: all {} names are taken in {}",
                                    k_max_numbered, own_name(folder)));
        } else {
            qf::log(k_tag, qf::fill("a damaged gadget couldn't be set aside: {}", error_text(aside.error())));
        }
        // The damaged file is still in place, so the backup isn't written over it.
        return std::nullopt;
    }
    return restore_from_backup(folder, true);
}

std::optional<Gadget> GadgetStore::restore_from_backup(const fs::path& folder, bool first_time) {
    const std::string words = gadget_words(folder);
    auto note = [&](std::string text) {
        if (m_notes) m_notes->add_note(std::move(text));
    };
    std::optional<Gadget> copy;
    // The backup has to pass the same test as the record; a missing or damaged one leaves copy
    // empty.
    if (auto bytes = qf::read_whole_file(folder / "gadget.json.bak")) copy = parse_gadget(*bytes);
    if (!copy) {
        // Told when it was set aside; a later read has nothing new to say.
        if (first_time)
            note(qf::fill("The gadget \u201C{}\u201D is damaged and can't be opened. Its file is kept in its folder.",
                          words));
        return std::nullopt;
    }
    // If this fails, gadget.json is absent while the set-aside file remains, and that pair is what
    // makes a later read_gadget try again.
    if (auto written = write_gadget_file(folder / "gadget.json", *copy); !written) {
        qf::log(k_tag, qf::fill("a damaged gadget's last good copy couldn't be put back: {}", error_text(written.error())));
        if (first_time)
            note(qf::fill("The gadget \u201C{}\u201D was damaged, and its last good copy couldn't be put back. "
                          "The damaged file is kept in its folder.",
                          words));
        return std::nullopt;
    }
    // Told on a later try too, since only now is the gadget back.
    note(qf::fill("The gadget \u201C{}\u201D was damaged. Its last good copy is back. "
                  "The damaged file is kept in its folder.",
                  words));
    return copy;
}

// Has to run before gadget.json is written over, because it copies what is there at that moment.
void GadgetStore::refresh_backup(const fs::path& folder) {
    const fs::path bak = folder / "gadget.json.bak";
    struct stat st;
    if (::stat(bak.c_str(), &st) == 0) {
        // With the window of 120 seconds, a copy made at 0 s is kept through saves at 50 and 100 s
        // and replaced by one at 130 s. A copy dated in the future has a negative age and is
        // replaced at once.
        const auto age = chr::system_clock::now().time_since_epoch() - mtime_of(st);
        // A burst of saves keeps the copy from before the burst.
        if (age >= chr::nanoseconds(0) && age < k_backup_window) return;
    }
    auto bytes = qf::read_whole_file(folder / "gadget.json");
    // A missing or damaged record must not take the place of a good copy.
    if (!bytes || !parse_gadget(*bytes)) return;
    if (auto written = write_bytes(bak, *bytes); !written)
        qf::log(k_tag, qf::fill("the last good copy couldn't be kept: {}", error_text(written.error())));
}

// Moves the folder to fit the record's name and answers where it now is. A failure is logged and
// answers the old path, so the save that came before still stands. The stamp comes from the
// present name, else from "created", else from the clock.
fs::path GadgetStore::renamed_folder(const fs::path& folder, const Gadget& record) {
    const std::string current = own_name(folder);
    std::string stamp;
    if (auto split = split_stamp(current)) {
        stamp = split->first;
    } else if (auto created = read_rfc3339(text_or_empty(record, "created"))) {
        stamp = qf::minute_stamp(qf::local_date_time(*created));
    } else {
        stamp = qf::minute_stamp(qf::now_local());
    }
    const std::string base = gadget_folder_base(stamp, text_or_empty(record, "name"));
    if (base == current) return folder;

    const std::string current_lower = qf::lower_text(current);
    const fs::path parent = folder.parent_path();
    for (int n = 1; n <= k_max_numbered; ++n) {
        const std::string candidate = qf::numbered_name(base, n);
        // The folder may hold a numbered name because the lower ones are taken; it stays there
        // instead of moving on to a higher number.
        if (candidate == current) return folder;
        const fs::path target = parent / candidate;
        if (qf::lower_text(candidate) == current_lower) {
            // On a disk that ignores letter case the name is the folder's
            // own: only its spelling changes. Elsewhere it is another name
            // and is taken or free like any other.
            struct stat a, b;
            // The same device and inode mean that both spellings lead to this one folder. A rename
            // that refuses existing names would find the folder itself in the way, so the plain
            // call is used.
            if (::lstat(folder.c_str(), &a) == 0 && ::lstat(target.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
                a.st_ino == b.st_ino) {
                if (::rename(folder.c_str(), target.c_str()) != 0) {
                    qf::log(k_tag, qf::fill("a gadget's folder kept its old name: {}", error_text(last_error())));
                    return folder;
                }
                m_index[text_or_empty(record, "id")] = target;
                return target;
            }
        }
        const std::error_code ec = qf::rename_no_replace(folder, target);
        if (!ec) {
            // The index follows the move, so the next find_gadget doesn't have to scan.
            m_index[text_or_empty(record, "id")] = target;
            return target;
        }
        // A taken name leads to the next number; another error, such as a refused write, ends the
        // attempts.
        if (ec == std::errc::file_exists || ec == std::errc::directory_not_empty) continue;
        qf::log(k_tag, qf::fill("a gadget's folder kept its old name: {}", error_text(ec)));
        return folder;
    }
    qf::log(k_tag, qf::fill("a gadget's folder kept its old name: all {} names are taken", k_max_numbered));
    return folder;
}

// stored is the record as last read. Its id and created date win over those in incoming, so an
// edit can't turn one gadget into another. The caller keeps the lock from reading stored until
// this returns; otherwise a change made in between would be lost.
qf::Result<Gadget> GadgetStore::save_gadget(const fs::path& folder, const Gadget& stored, const qf::Json& incoming) {
    Gadget record = normalize_gadget(incoming);
    record["id"] = value_or_null(stored, "id");
    record["created"] = value_or_null(stored, "created");
    record["edited"] = qf::now_iso();

    // The order matters: the old file is copied before it is replaced, and the folder is renamed
    // only after the write worked, so a failed write leaves the name as it was.
    refresh_backup(folder);

    if (auto written = write_gadget_file(folder / "gadget.json", record); !written)
        return qf::fail(disk_error_words("The gadget couldn't be saved.", written.error()));

    fs::path final_folder = folder;
    if (record["name"] != value_or_null(stored, "name")) final_folder = renamed_folder(folder, record);

    // Set after the rename, because the link holds the folder's path.
    record["cover"] = cover_url(final_folder);
    return record;
}

qf::Result<Gadget> GadgetStore::create_gadget(const qf::Json& incoming, std::optional<std::string> cover) {
    // One reading of the clock serves both dates, so a new gadget has created equal to edited. An
    // id or date in incoming is replaced.
    const std::string created = qf::now_iso();
    Gadget record = normalize_gadget(incoming);
    record["id"] = new_uuid();
    record["created"] = created;
    record["edited"] = created;
    const std::string made = "The gadget couldn't be made.";

    fs::path folder;
    {
        std::lock_guard hold(m_lock);
        std::error_code ec;
        fs::create_directories(m_root, ec);
        if (ec) return qf::fail(disk_error_words(made, ec));

        const std::string base = gadget_folder_base(qf::minute_stamp(qf::now_local()), text_or_empty(record, "name"));
        // mkdir fails when the name exists, so testing and claiming it are a single step and two
        // makers can't end up in the same folder.
        auto taken = qf::take_free_name(base, [&](const std::string& candidate) {
            return ::mkdir((m_root / candidate).c_str(), 0777) == 0 ? std::error_code() : last_error();
        });
        if (!taken && qf::is_name_taken_error(taken.error()))
            return qf::fail(qf::fill("{} Too many folders named {} in {}.", made, base, m_root.string()));
        if (!taken) return qf::fail(disk_error_words(made, taken.error()));
        folder = m_root / *taken;

        if (auto written = write_gadget_file(folder / "gadget.json", record); !written) {
            ::rmdir(folder.c_str());  // only when still empty; a failure changes nothing
            return qf::fail(disk_error_words(made, written.error()));
        }
        m_index[record["id"].get<std::string>()] = folder;
    }

    // The picture is written after the lock is let go: a slow write must not
    // hold up other gadget work.
    if (cover) {
        if (auto written = write_bytes(folder / "cover.jpg", *cover); !written)
            qf::log(k_tag, qf::fill("a cover couldn't be saved: {}", error_text(written.error())));
    }
    // Null when no picture is on disk; the gadget still counts as made.
    record["cover"] = cover_url(folder);
    return record;
}

// A missing cover and an unreadable one both give none, and nothing is logged.
std::optional<std::string> GadgetStore::read_cover(const fs::path& folder) {
    auto bytes = qf::read_whole_file(folder / "cover.jpg");
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// Drops the index entry and leaves the files alone. If the folder is still there, the next
// find_gadget scans and finds it again.
void GadgetStore::forget_gadget(std::string_view id) {
    if (auto it = m_index.find(id); it != m_index.end()) m_index.erase(it);
}

}  // namespace gadgets

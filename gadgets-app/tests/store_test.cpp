/*
 * Checks a store that keeps a gadget as a folder below one root, with gadget.json as its record,
 * gadget.json.bak as its last good copy and cover.jpg as an optional picture. The fixture gives a
 * test its own temporary root, and helpers write files past the store to set up damage, duplicates
 * and odd names. A test then calls the store and compares its answer with the disk, the notes and
 * the log. Finding, reading and saving a gadget happen while the caller holds the store's lock;
 * creating, opening and listing are called without it. Failing disks are played by a write
 * function handed to the store, missing permissions by a child process.
 */
#include <gadgets/store.hpp>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include <qf/app_info.hpp>
#include <qf/file_roots.hpp>
#include <qf/files.hpp>
#include <qf/log.hpp>
#include <qf/url.hpp>

namespace {

namespace fs = std::filesystem;
using gadgets::GadgetStore;
using qf::Json;

// A file that can't be opened gives an empty string, not an error, so a test that cares whether
// the file exists has to ask separately.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces what the file held. The stream is a temporary that closes at the end of its statement,
// so the bytes can be read back on the next line.
void write_text(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A negative age puts the file's date in the future; the test of the last good copy uses that.
void set_age(const fs::path& p, std::chrono::seconds age) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - age);
}

// Matches any part of a line, so callers can give the fixed beginning of a message and leave out
// the system's error text after it.
bool has_log_line(std::string_view text) {
    auto lines = qf::recent_log_lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// Fields in extra are laid over the defaults, so they can also replace id, name or parts.
// "created" and "edited" are absent unless given, which matters for sorting and for folder stamps.
Json record(std::string id, std::string name, Json extra = Json::object()) {
    Json r = {{"id", id}, {"name", name}, {"parts", Json::array()}};
    for (auto& [k, v] : extra.items()) r[k] = v;
    return r;
}

// The form of a random (version 4) UUID in lower case: the third group starts with 4 and the
// fourth with 8, 9, a or b.
const std::regex k_uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

// Runs fn in a child process and answers the text it gives back. Root may
// write into any folder, so under root the child first becomes "nobody";
// nothing when that identity can't be taken.
std::optional<std::string> in_unprivileged_child(const std::function<std::string()>& fn) {
    // The child has its own copy of the memory, so a value that fn changes is lost to the parent.
    // The answer has to travel through this pipe as text; files that fn writes do stay.
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::close(fds[0]);
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups. A process that isn't root to begin with runs fn as it is.
        const bool dropped = ::geteuid() != 0 || (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 &&
                                                   ::setuid(65534) == 0);
        // The first byte tells whether fn ran. An empty answer arrives as "+", which differs from
        // "-" (identity not taken) and from nothing at all (the child died early).
        const std::string out = dropped ? "+" + fn() : "-";
        // One write may take only part of a long answer, so the loop goes on from the bytes
        // already sent.
        for (std::size_t done = 0; done < out.size();) {
            const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buf[4096];
    // Reads to the end before waiting for the child. The other way round, an answer larger than
    // the pipe's buffer would leave the child stuck in write and the parent stuck in waitpid. The
    // end is seen only because the parent has closed its own writing side.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (got.empty() || got[0] != '+') return std::nullopt;
    return got.substr(1);
}

// A fresh temporary tree, note list and store for one test. Tests that need a failing disk replace
// m_store or build a second store over the same root.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/gadget-store-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_tmp = tmpl;
        // Only the path is set here. The folder itself doesn't exist until a test or the store
        // makes it, and one test depends on that.
        m_root = m_tmp / "Documents" / "Gadgets";
        m_notes = std::make_shared<qf::AppNotes>();
        m_store = std::make_unique<GadgetStore>(m_root, m_notes);
    }
    void TearDown() override {
        std::error_code ec;
        // A test may have taken rights away from the top folder. The bits are added to those
        // present, and the error code keeps a failed cleanup from throwing.
        fs::permissions(m_tmp, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_tmp, ec);
    }

    // Writes the record directly, so the test picks folder name and id itself and no stamp, new id
    // or last good copy comes into play. Answers the folder, not the file.
    fs::path put(const std::string& folder, const Json& rec) {
        write_text(m_root / folder / "gadget.json", gadgets::render_gadget(rec));
        return m_root / folder;
    }

    // Keeps the order in which the store lists, so comparing the whole vector checks the sorting
    // too.
    std::vector<std::string> listed_names() {
        std::vector<std::string> names;
        for (auto& g : m_store->list_gadgets()) names.push_back(g.folder.filename().string());
        return names;
    }

    Json stored(const fs::path& folder) { return Json::parse(read_text(folder / "gadget.json")); }

    // Saves as the gadgets module does: find, read, save under one hold.
    qf::Result<Json> save(const std::string& id, const Json& incoming) {
        // Without one hold over all three steps, another user of the store could rename or rewrite
        // the folder between finding and saving it.
        std::lock_guard hold(m_store->lock());
        auto folder = m_store->find_gadget(id);
        if (!folder) return qf::fail(folder.error());
        auto old = m_store->read_gadget(*folder);
        // When the old record can't be read, the incoming one stands in for it.
        return m_store->save_gadget(*folder, old ? *old : incoming, incoming);
    }

    fs::path m_tmp, m_root;
    // Shared with the store, so a test can take out the notes that the store leaves for the
    // person.
    std::shared_ptr<qf::AppNotes> m_notes;
    std::unique_ptr<GadgetStore> m_store;
};

TEST_F(StoreTest, CreateMakesAStampedFolderWithANewIdentity) {
    // Both the id and the "created" value given here must be overruled: a new gadget gets a new
    // UUID and the present time.
    auto made = m_store->create_gadget(record("ignored", "Desk: fan?", {{"created", "1999"}}), std::nullopt);
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(std::regex_match((*made)["id"].get<std::string>(), k_uuid));
    EXPECT_EQ((*made)["created"], (*made)["edited"]);
    EXPECT_NE((*made)["created"], "1999");
    EXPECT_TRUE((*made)["cover"].is_null());

    auto folders = gadgets::gadget_folders(m_root);
    ASSERT_EQ(folders.size(), 1u);
    const std::string name = folders[0].filename().string();
    // The folder name is a stamp of eight and four digits, a space and the name without the
    // characters dropped from it: "Desk: fan?" becomes "Desk fan".
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(^\d{8}-\d{4} Desk fan$)"))) << name;
    Json on_disk = stored(folders[0]);
    EXPECT_EQ(on_disk["id"], (*made)["id"]);
    EXPECT_FALSE(on_disk.contains("cover"));  // the link is never written
    // A first write has no earlier file to keep, so no last good copy appears.
    EXPECT_FALSE(fs::exists(folders[0] / "gadget.json.bak"));

    // The same name again in the same minute gets a number; a cover is written.
    auto second = m_store->create_gadget(record("", "Desk: fan?"), std::string("JPEG"));
    ASSERT_TRUE(second);
    auto opened = m_store->open_gadget((*second)["id"].get<std::string>());
    ASSERT_TRUE(opened);
    EXPECT_TRUE((*opened)["cover"].is_string());
    // The link given at creation and the one given on opening must agree, though the record on
    // disk holds none.
    EXPECT_EQ((*opened)["cover"], (*second)["cover"]);
    bool numbered = false;
    for (auto& f : gadgets::gadget_folders(m_root)) {
        if (f.filename().string().ends_with("Desk fan-2")) {
            numbered = true;
            EXPECT_EQ(read_text(f / "cover.jpg"), "JPEG");
        }
    }
    EXPECT_TRUE(numbered);
    EXPECT_EQ(m_store->open_gadget("no-such-id").error(), "That gadget isn't there any more.");
}

TEST_F(StoreTest, NamesOfFourByteCharactersStayWithinOneFileName) {
    std::string name;
    // 80 characters of 4 bytes make 320 bytes, more than the 240 that a folder name may take here.
    for (int i = 0; i < 80; ++i) name += "\U0001F600";
    // Made twice so that the limit is also checked when the same name comes up again and needs a
    // number behind it.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(m_store->create_gadget(record("", name), std::nullopt));
    for (auto& f : gadgets::gadget_folders(m_root)) EXPECT_LE(f.filename().native().size(), 240u);
    EXPECT_EQ(m_store->list_gadgets().size(), 2u);
    const std::string base = gadgets::gadget_folder_base("20250101-0000", name);
    // Leaves 4 bytes for a number such as "-999". The base may thus take 236 bytes; the stamp and
    // its space use 14, and the 222 left hold at most 55 of these characters.
    EXPECT_LE(base.size() + 4, 240u);
    EXPECT_TRUE(base.ends_with("\U0001F600"));  // cut between characters, not inside one
}

TEST_F(StoreTest, ListOrderIsNewestEditedFirstThenFolderOrder) {
    // "b" is written before "a" and has the same "edited" value, so the expected a, b can't come
    // from the order of writing.
    put("b", record("1", "B", {{"edited", "2025-01-02T00:00:00.000Z"}}));
    put("a", record("2", "A", {{"edited", "2025-01-02T00:00:00.000Z"}}));
    put("c", record("3", "C", {{"edited", "2025-03-01T00:00:00.000Z"}}));
    // Has no "edited" value and therefore sorts behind even the oldest dated gadget.
    put("d", record("4", "D"));
    put("Z", record("5", "Z", {{"edited", "2024-01-01T00:00:00.000Z"}}));
    // Neither a plain file nor a folder without a record counts as a gadget.
    write_text(m_root / "loose-file", "x");
    fs::create_directories(m_root / "empty");
    EXPECT_EQ(listed_names(), (std::vector<std::string>{"c", "a", "b", "Z", "d"}));
}

TEST_F(StoreTest, LinkedFoldersAreListedAndMissingRootListsNothing) {
    EXPECT_TRUE(m_store->list_gadgets().empty());
    EXPECT_FALSE(fs::exists(m_root));  // listing creates nothing

    write_text(m_tmp / "elsewhere" / "gadget.json", gadgets::render_gadget(record("far", "Far")));
    fs::create_directories(m_root);
    // A link to a folder outside the root counts as a gadget folder, while the link to a file made
    // below is passed over.
    fs::create_directory_symlink(m_tmp / "elsewhere", m_root / "linked");
    write_text(m_tmp / "file.json", "{}");
    fs::create_symlink(m_tmp / "file.json", m_root / "file-link");
    EXPECT_EQ(listed_names(), (std::vector<std::string>{"linked"}));
}

TEST_F(StoreTest, ACopiedFolderGetsItsOwnIdOnce) {
    put("20250101-1000 Fan", record("same", "Fan"));
    put("20250101-1001 Fan copy", record("same", "Fan"));
    auto first = m_store->list_gadgets();
    ASSERT_EQ(first.size(), 2u);
    // Of two folders with one id, the first by name keeps it and the later one counts as the copy.
    EXPECT_EQ(stored(m_root / "20250101-1000 Fan")["id"], "same");
    const std::string fresh = stored(m_root / "20250101-1001 Fan copy")["id"];
    EXPECT_TRUE(std::regex_match(fresh, k_uuid)) << fresh;

    auto again = m_store->list_gadgets();
    ASSERT_EQ(again.size(), 2u);
    // The new id was written to disk at the first listing, so the second finds no duplicate and
    // changes nothing. An id that changed with each listing would be useless for opening the
    // gadget.
    EXPECT_EQ(stored(m_root / "20250101-1001 Fan copy")["id"], fresh);
    std::lock_guard hold(m_store->lock());
    EXPECT_EQ(m_store->find_gadget(fresh).value(), m_root / "20250101-1001 Fan copy");
    EXPECT_EQ(m_store->find_gadget("same").value(), m_root / "20250101-1000 Fan");
}

TEST_F(StoreTest, WhatCountsAsAReadableRecord) {
    // A record needs an id that isn't blank and a "parts" array, with nothing after the closing
    // brace. A number serves as an id, and half of a surrogate pair in an escape doesn't make the
    // file unreadable.
    const std::pair<std::string, bool> cases[] = {
        {R"({"id":"a","parts":[]})", true},
        {R"({"id":42,"parts":[]})", true},
        {R"({"id":"   ","parts":[]})", false},
        {R"({"id":"a"})", false},
        {R"({"id":"a","parts":{}})", false},
        {R"({"parts":[]})", false},
        {R"([1])", false},
        {R"({"id":"a","parts":[]} x)", false},
        {"{\"id\":\"a\\ud800\",\"parts\":[]}", true},
    };
    for (const auto& [text, ok] : cases) EXPECT_EQ(gadgets::parse_gadget(text).has_value(), ok) << text;
    // A numeric id comes back as text, so ids can be compared as strings everywhere.
    EXPECT_EQ((*gadgets::parse_gadget(R"({"id":42,"parts":[]})"))["id"], "42");
}

TEST_F(StoreTest, ADamagedRecordComesBackFromItsLastGoodCopy) {
    auto folder = put("20250101-1000 Desk fan", record("g1", "Desk fan"));
    // The copy differs from the first record by "about", which shows later that the restored text
    // came from the copy.
    write_text(folder / "gadget.json.bak", gadgets::render_gadget(record("g1", "Desk fan", {{"about", "kept"}})));
    write_text(folder / "gadget.json", "{ not json");

    auto list = m_store->list_gadgets();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].record["about"], "kept");
    // The listing repairs the disk as well as its answer: gadget.json holds the restored record
    // again.
    EXPECT_EQ(stored(folder), list[0].record);
    int set_aside = 0;
    for (auto& e : fs::directory_iterator(folder)) {
        if (e.path().filename().string().starts_with("gadget.json.bad-")) {
            ++set_aside;
            // The damaged file is moved aside under a new name with its bytes unchanged, so
            // nothing the person wrote is lost.
            EXPECT_EQ(read_text(e.path()), "{ not json");
        }
    }
    EXPECT_EQ(set_aside, 1);
    // Taking the notes also empties the list, so the later check for an empty list sees only what
    // the second listing added.
    EXPECT_EQ(m_notes->take_notes(),
              (std::vector<std::string>{"The gadget \u201CDesk fan\u201D was damaged. Its last good copy is back. "
                                        "The damaged file is kept in its folder."}));
    m_store->list_gadgets();
    EXPECT_TRUE(m_notes->take_notes().empty());
}

TEST_F(StoreTest, ADamagedRecordWithoutACopyIsNotedOnceAndSkipped) {
    auto folder = put("zzz", record("g1", "Fan"));
    // Valid JSON, yet damaged by the store's rules because "parts" is absent.
    write_text(folder / "gadget.json", R"({"id":"g1"})");
    write_text(folder / "gadget.json.bak", "also broken");
    EXPECT_TRUE(m_store->list_gadgets().empty());
    EXPECT_EQ(m_notes->take_notes(),
              (std::vector<std::string>{
                  "The gadget \u201Czzz\u201D is damaged and can't be opened. Its file is kept in its folder."}));
    // The damaged file has been set aside, so the next listing doesn't meet it again and leaves no
    // second note.
    EXPECT_FALSE(fs::exists(folder / "gadget.json"));
    EXPECT_TRUE(m_store->list_gadgets().empty());
    EXPECT_TRUE(m_notes->take_notes().empty());

    // A folder holding only a copy is never listed nor restored.
    auto only_copy = m_root / "20250101-1000 Lamp";
    // Unlike a folder whose record was found damaged, this one holds no set-aside file next to the
    // copy.
    write_text(only_copy / "gadget.json.bak", gadgets::render_gadget(record("g2", "Lamp")));
    EXPECT_TRUE(m_store->list_gadgets().empty());
    EXPECT_FALSE(fs::exists(only_copy / "gadget.json"));
}

// A restore that couldn't be written is told as such, and the next listing
// puts the last good copy back.
TEST_F(StoreTest, ARestoreThatFailedOnceIsTriedAgainOnTheNextListing) {
    // Held by a shared pointer so that the function inside the store and this test look at the
    // same switch.
    auto refuse = std::make_shared<bool>(true);
    m_store = std::make_unique<GadgetStore>(m_root, m_notes, [refuse](const fs::path& path, std::string_view bytes) -> qf::FileStatus {
        // Refuses the record alone. The test's own files are written past the store and aren't
        // affected.
        if (*refuse && path.filename() == "gadget.json") return tl::unexpected(std::make_error_code(std::errc::no_space_on_device));
        return qf::write_file_atomically(path, bytes);
    });
    auto folder = put("20250101-1000 Desk fan", record("g1", "Desk fan"));
    write_text(folder / "gadget.json.bak", gadgets::render_gadget(record("g1", "Desk fan", {{"about", "kept"}})));
    write_text(folder / "gadget.json", "{ not json");

    EXPECT_TRUE(m_store->list_gadgets().empty());
    EXPECT_EQ(m_notes->take_notes(),
              (std::vector<std::string>{"The gadget \u201CDesk fan\u201D was damaged, and its last good copy couldn't be "
                                        "put back. The damaged file is kept in its folder."}));
    // The damaged file was moved away before the restore failed, so the folder now has its copy
    // but no record. The next listings must still recognise this state.
    EXPECT_FALSE(fs::exists(folder / "gadget.json"));
    EXPECT_TRUE(m_store->list_gadgets().empty()) << "still no room";
    EXPECT_TRUE(m_notes->take_notes().empty()) << "told once";

    *refuse = false;
    // With room on the disk again, the listing restores the record and leaves the success note
    // that was held back until now.
    auto list = m_store->list_gadgets();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].record["about"], "kept");
    EXPECT_EQ(stored(folder), list[0].record);
    EXPECT_EQ(m_notes->take_notes(),
              (std::vector<std::string>{"The gadget \u201CDesk fan\u201D was damaged. Its last good copy is back. "
                                        "The damaged file is kept in its folder."}));
}

TEST_F(StoreTest, ALinkToAnotherGadgetsFolderIsReadOnce) {
    auto folder = put("20250101-1000 Fan", record("g1", "Fan"));
    // Both names lead to one folder. Taken for two, they would look like a gadget and its copy
    // with the same id, and the "copy" would get a new id that overwrites the real record.
    fs::create_directory_symlink(folder, m_root / "zz link to fan");
    for (int listing = 0; listing < 2; ++listing) {
        EXPECT_EQ(listed_names(), (std::vector<std::string>{"20250101-1000 Fan"}));
        EXPECT_EQ(stored(folder)["id"], "g1") << "never given a new id";
    }
}

TEST_F(StoreTest, NoFreeSetAsideNameIsLogged) {
    auto folder = put("20250101-1000 Fan", record("g1", "Fan"));
    write_text(folder / "gadget.json", "broken");
    // Set-aside names carry the local time to the second, so the names to block can be worked out
    // beforehand.
    const std::string stamp = qf::second_stamp(qf::now_local());
    // Every name of this second and the next is taken, whichever the read sees.
    for (const std::string& s : {stamp, qf::second_stamp(qf::local_date_time(std::chrono::system_clock::now() +
                                                                            std::chrono::seconds(1)))})
        for (int n = 1; n <= 999; ++n)
            write_text(folder / (n == 1 ? "gadget.json.bad-" + s : qf::fill("gadget.json.bad-{}-{}", s, n)), "x");
    EXPECT_TRUE(m_store->list_gadgets().empty());
    // With no name free, the damaged file stays where it is and isn't overwritten; the gadget is
    // only left out of the list.
    EXPECT_EQ(read_text(folder / "gadget.json"), "broken");
    EXPECT_TRUE(has_log_line("a damaged gadget couldn't be set aside: all 999 names are taken"));
}

TEST_F(StoreTest, TheLastGoodCopyKeepsTheFileFromBeforeABurstOfSaves) {
    auto made = m_store->create_gadget(record("", "Fan", {{"about", "v0"}}), std::nullopt);
    ASSERT_TRUE(made);
    const std::string id = (*made)["id"];
    const fs::path folder = gadgets::gadget_folders(m_root).at(0);
    // Compared as raw text, because the last good copy must be the earlier file byte for byte.
    const std::string v0 = read_text(folder / "gadget.json");

    Json edit = *made;
    edit["about"] = "v1";
    ASSERT_TRUE(save(id, edit));
    EXPECT_EQ(read_text(folder / "gadget.json.bak"), v0);  // no copy yet: made now

    edit["about"] = "v2";
    ASSERT_TRUE(save(id, edit));
    EXPECT_EQ(read_text(folder / "gadget.json.bak"), v0);  // younger than 120 s: left alone

    // The limit is tried one second on either side: at 119 s the copy from before the burst stays,
    // at 121 s it is replaced.
    set_age(folder / "gadget.json.bak", std::chrono::seconds(119));
    edit["about"] = "v3";
    ASSERT_TRUE(save(id, edit));
    EXPECT_EQ(read_text(folder / "gadget.json.bak"), v0);

    set_age(folder / "gadget.json.bak", std::chrono::seconds(121));
    // The file as it stands just before the save. The new copy must hold this text, not the v4
    // being saved.
    const std::string v3 = read_text(folder / "gadget.json");
    edit["about"] = "v4";
    ASSERT_TRUE(save(id, edit));
    EXPECT_EQ(read_text(folder / "gadget.json.bak"), v3);

    // A copy dated an hour ahead would look young until the clock caught up, so a future date
    // counts as out of date and the copy is renewed.
    set_age(folder / "gadget.json.bak", std::chrono::seconds(-3600));  // dated in the future
    const std::string v4 = read_text(folder / "gadget.json");
    edit["about"] = "v5";
    ASSERT_TRUE(save(id, edit));
    EXPECT_EQ(read_text(folder / "gadget.json.bak"), v4);
}

TEST_F(StoreTest, SaveKeepsIdentityAndStampsEdited) {
    auto made = m_store->create_gadget(record("", "Fan"), std::nullopt);
    ASSERT_TRUE(made);
    const std::string id = (*made)["id"];
    Json edit = *made;
    // Identity and times belong to the store: the id and "created" come from the old record, and
    // "edited" is set by the save, whatever the caller sends.
    edit["id"] = "forged";
    edit["created"] = "2000-01-01T00:00:00.000Z";
    edit["edited"] = "2000-01-01T00:00:00.000Z";
    auto saved = save(id, edit);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ((*saved)["id"], id);
    EXPECT_EQ((*saved)["created"], (*made)["created"]);
    // Comparing as text works because these times have a fixed width with the largest unit first.
    // Equal is allowed, since both may fall in the same millisecond.
    EXPECT_GE((*saved)["edited"].get<std::string>(), (*made)["edited"].get<std::string>());
    EXPECT_NE((*saved)["edited"], "2000-01-01T00:00:00.000Z");
    const fs::path folder = gadgets::gadget_folders(m_root).at(0);
    Json on_disk = stored(folder);
    EXPECT_EQ(on_disk["id"], id);
    // Reading the record and rendering it again gives the same bytes, so the file is in exactly
    // the format of render_gadget.
    EXPECT_EQ(gadgets::render_gadget(on_disk), read_text(folder / "gadget.json"));
}

TEST_F(StoreTest, FolderFollowsTheNameWithoutReplacingAnother) {
    put("20250101-1000 Fan", record("fan", "Fan"));
    put("20250101-1000 Lamp", record("lamp", "Lamp"));
    // This folder has no stamp to carry over, so its "created" time has to supply one on renaming.
    put("zzz", record("z", "Zed", {{"created", "2025-03-04T05:06:07.000Z"}}));
    put("20250101-1100 Box", record("box", "Box"));

    auto rename_to = [&](const std::string& id, const std::string& name) {
        // Holds no "created" value; anything the rename needs from it must come from the old
        // record that save reads.
        Json r = record(id, name);
        auto saved = save(id, r);
        EXPECT_TRUE(saved) << saved.error();
        // The hold inside save has ended by now, so the lock is taken anew for this lookup.
        std::lock_guard hold(m_store->lock());
        return m_store->find_gadget(id).value().filename().string();
    };

    EXPECT_EQ(rename_to("fan", "fan"), "20250101-1000 fan");  // only the letter case changes
    EXPECT_EQ(rename_to("fan", "Lamp"), "20250101-1000 Lamp-2");  // taken: the next number
    EXPECT_EQ(stored(m_root / "20250101-1000 Lamp")["id"], "lamp");
    EXPECT_EQ(rename_to("fan", "Lamp"), "20250101-1000 Lamp-2");  // unchanged name keeps its folder
    EXPECT_EQ(rename_to("lamp", "Lantern"), "20250101-1000 Lantern");
    EXPECT_EQ(rename_to("lamp", "Lantern?"), "20250101-1000 Lantern");  // same safe name: stays
    EXPECT_EQ(rename_to("fan", "Lampe"), "20250101-1000 Lampe");
    EXPECT_EQ(rename_to("fan", "Lamp"), "20250101-1000 Lamp");  // the plain name is free again
    // "created" is in UTC but folder stamps are in local time, so the expected stamp is worked out
    // for the time zone of the machine.
    EXPECT_EQ(rename_to("z", "Zed 2"),
              qf::minute_stamp(qf::local_date_time(std::chrono::sys_days(std::chrono::year(2025) / 3 / 4) +
                                                   std::chrono::hours(5) + std::chrono::minutes(6) +
                                                   std::chrono::seconds(7))) +
                  " Zed 2");

    // A folder renamed outside the app is found again by one rescan.
    fs::rename(m_root / "20250101-1100 Box", m_root / "moved");
    std::lock_guard hold(m_store->lock());
    EXPECT_EQ(m_store->find_gadget("box").value(), m_root / "moved");
    EXPECT_EQ(m_store->find_gadget("gone").error(), "That gadget isn't there any more.");
}

TEST_F(StoreTest, DiskErrorsGiveThePersonsSentences) {
    // Refused access and a read-only disk share one sentence, a full disk has its own, and other
    // errors fall back to the system's message with a full stop added.
    const std::pair<int, std::string> cases[] = {
        {EACCES, "The gadget couldn't be saved. Partwise isn't allowed to write in that folder."},
        {EROFS, "The gadget couldn't be saved. Partwise isn't allowed to write in that folder."},
        {ENOSPC, "The gadget couldn't be saved. There is not enough free space on the disk."},
        {ENOTDIR, "The gadget couldn't be saved. " + std::generic_category().message(ENOTDIR) + "."},
    };
    for (const auto& [code, want] : cases)
        EXPECT_EQ(gadgets::disk_error_words("The gadget couldn't be saved.", {code, std::generic_category()}), want);

    // A Gadgets folder whose parent is a regular file can't be made, root or not.
    write_text(m_tmp / "plain-file", "x");
    // Making the root fails with ENOTDIR here, an error that root's rights don't get round, so no
    // child process is needed.
    GadgetStore blocked(m_tmp / "plain-file" / "Gadgets", m_notes);
    auto made = blocked.create_gadget(record("", "Fan"), std::nullopt);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "The gadget couldn't be made. " + std::generic_category().message(ENOTDIR) + ".");
}

TEST_F(StoreTest, ReadOnlyFoldersGiveThePersonsSentences) {
    auto made = m_store->create_gadget(record("", "Fan", {{"about", "before"}}), std::nullopt);
    ASSERT_TRUE(made) << made.error();
    const std::string id = (*made)["id"];
    const fs::path folder = gadgets::gadget_folders(m_root).at(0);
    const std::string before = read_text(folder / "gadget.json");
    // Reading and entering for everyone, writing for no one: the record can be found and read, but
    // nothing can be added, replaced or renamed.
    const auto read_only = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    // The child must reach the folders, which mkdtemp made for the owner only.
    fs::permissions(m_tmp, read_only | fs::perms::owner_write);
    fs::permissions(m_root, read_only);
    fs::permissions(folder, read_only);

    // Each step adds its outcome to one string, parted by "|", because a failed expectation inside
    // the child wouldn't reach the parent's test run.
    auto answers = in_unprivileged_child([&] {
        GadgetStore store(m_root, m_notes);
        auto created = store.create_gadget(record("", "Lamp"), std::nullopt);
        std::string out = created ? "made" : created.error();
        std::lock_guard hold(store.lock());
        auto found = store.find_gadget(id);
        if (!found) return out + "|" + found.error();
        auto old = store.read_gadget(*found);
        Json edit = *made;
        edit["about"] = "after";
        auto saved = store.save_gadget(*found, old ? *old : edit, edit);
        return out + "|" + (saved ? std::string("saved") : saved.error());
    });
    if (!answers) GTEST_SKIP() << "no unprivileged identity to test with";
    EXPECT_EQ(*answers,
              "The gadget couldn't be made. Partwise isn't allowed to write in that folder.|"
              "The gadget couldn't be saved. Partwise isn't allowed to write in that folder.");
    // Checked in the parent, which sees on disk whatever the child managed to write.
    EXPECT_EQ(read_text(folder / "gadget.json"), before);
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"gadget.json"});  // no temporary file stays behind
    EXPECT_EQ(gadgets::gadget_folders(m_root).size(), 1u);

    // A gadget's own folder that can be written in, inside a Gadgets folder
    // that can't: the save succeeds and the folder keeps its old name.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
    answers = in_unprivileged_child([&] {
        GadgetStore store(m_root, m_notes);
        std::lock_guard hold(store.lock());
        auto found = store.find_gadget(id);
        if (!found) return found.error();
        Json edit = *made;
        edit["name"] = "Lamp";
        auto saved = store.save_gadget(*found, *made, edit);
        if (!saved) return saved.error();
        return (*saved)["name"].get<std::string>() + "|" + store.find_gadget(id)->filename().string();
    });
    ASSERT_TRUE(answers);
    // The new name is in the record while the folder keeps the old one: a rename that fails
    // doesn't undo or fail the save.
    EXPECT_EQ(*answers, "Lamp|" + folder.filename().string());
    EXPECT_EQ(stored(folder)["name"], "Lamp");
    // Gives the owner back the right to delete entries here, which TearDown needs when the tests
    // don't run as root.
    fs::permissions(m_root, fs::perms::owner_all);
}

TEST_F(StoreTest, RefusedWritesChangeNothing) {
    // Declared before the store because its write function holds references to both variables.
    // Changing them between calls moves the failure from one file to another.
    std::string refused_name;  // the file whose next writes fail
    int refuse = 0;            // with this error
    GadgetStore store(m_root, m_notes, [&](const fs::path& p, std::string_view bytes) -> qf::FileStatus {
        if (refuse != 0 && p.filename() == refused_name)
            return tl::unexpected(std::error_code(refuse, std::generic_category()));
        return qf::write_file_atomically(p, bytes);
    });
    auto refuse_writes = [&](std::string name, int code) {
        refused_name = std::move(name);
        refuse = code;
    };

    refuse_writes("gadget.json", EACCES);
    auto made = store.create_gadget(record("", "Fan"), std::nullopt);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "The gadget couldn't be made. Partwise isn't allowed to write in that folder.");
    // Had the folder stayed behind, a failed creation would leave an entry without a record in the
    // person's Gadgets folder.
    EXPECT_TRUE(gadgets::gadget_folders(m_root).empty());  // the empty folder went again

    refuse_writes("cover.jpg", EIO);
    made = store.create_gadget(record("", "Fan"), std::string("JPEG"));
    ASSERT_TRUE(made);  // made all the same, without its picture
    EXPECT_TRUE((*made)["cover"].is_null());
    EXPECT_TRUE(has_log_line("a cover couldn't be saved: "));
    const fs::path folder = gadgets::gadget_folders(m_root).at(0);

    // Taken only now because create_gadget is called without the hold; the saves that follow need
    // it.
    std::lock_guard hold(store.lock());
    refuse_writes("gadget.json.bak", EIO);
    auto saved = store.save_gadget(folder, *made, *made);
    // The last good copy is a help, not a condition: failing to write it is logged, while failing
    // to write the record fails the save.
    ASSERT_TRUE(saved);  // the save goes on without its copy
    EXPECT_TRUE(has_log_line("the last good copy couldn't be kept: "));
    EXPECT_FALSE(fs::exists(folder / "gadget.json.bak"));

    const std::string before = read_text(folder / "gadget.json");
    refuse_writes("gadget.json", ENOSPC);
    // The new name would also ask for a new folder name. The record is written first, so its
    // failure leaves both the file and the folder as they were.
    saved = store.save_gadget(folder, *made, record("", "Lamp"));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "The gadget couldn't be saved. There is not enough free space on the disk.");
    EXPECT_EQ(read_text(folder / "gadget.json"), before);
    EXPECT_TRUE(fs::exists(folder));  // not renamed either
}

TEST_F(StoreTest, ACopyWhoseNewIdCantBeWrittenIsLeftOut) {
    put("20250101-1000 Fan", record("same", "Fan"));
    put("20250101-1001 Fan copy", record("same", "Fan"));
    // Refuses every write of this store; the two records above were written past it.
    GadgetStore store(m_root, m_notes, [](const fs::path&, std::string_view) -> qf::FileStatus {
        return tl::unexpected(std::make_error_code(std::errc::io_error));
    });
    auto list = store.list_gadgets();
    // Two listed gadgets with one id couldn't be told apart when opened or saved, so the copy is
    // left out until it can get its own.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].folder.filename(), "20250101-1000 Fan");
    EXPECT_TRUE(has_log_line("a copied gadget couldn't get its own id: "));
    EXPECT_EQ(stored(m_root / "20250101-1001 Fan copy")["id"], "same");
}

TEST_F(StoreTest, CoverLinkLeadsBackToTheFile) {
    // The space, the colon and the accented letters each need encoding in a link, so they test the
    // way there and back.
    auto folder = put("20250101-1000 Desk: fan \u00e9t\u00e9", record("g1", "Desk fan"));
    EXPECT_TRUE(gadgets::cover_url(folder).is_null());
    write_text(folder / "cover.jpg", "JPEG");

    const std::string link = gadgets::cover_url(folder).get<std::string>();
    const std::string prefix = qf::page_origin(qf::page_scheme()) + "/__file/";
    ASSERT_TRUE(link.starts_with(prefix)) << link;
    // Encoding works on UTF-8 bytes, so the accented letter becomes %C3%A9, while the slash before
    // cover.jpg stays a separator.
    EXPECT_NE(link.find("%20Desk%3A%20fan%20%C3%A9t%C3%A9/cover.jpg?"), std::string::npos) << link;
    struct stat st;
    ASSERT_EQ(::stat((folder / "cover.jpg").c_str(), &st), 0);
    // Seconds times 1000 plus nanoseconds cut to milliseconds: 5 s and 123456789 ns give 5123. A
    // picture written again later gets a different link, so a browser doesn't show the old one
    // from its cache.
    const long long ms = st.st_mtim.tv_sec * 1000LL + st.st_mtim.tv_nsec / 1000000;
    EXPECT_TRUE(link.ends_with("?" + std::to_string(ms))) << link;

    // What the page server does with the link's path.
    auto parsed = qf::parse_url(link);
    ASSERT_TRUE(parsed) << parsed.error();
    const std::string path = parsed->pathname();
    ASSERT_TRUE(path.starts_with("/__file/"));
    // The prefix "/__file/" is 8 characters long; what follows must decode to the full path on
    // disk.
    auto decoded = qf::percent_decode_path(std::string_view(path).substr(8));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, (folder / "cover.jpg").string());

    qf::FileRoots roots;
    const fs::path gadgets_root = m_root;
    // The filter keeps its own copy of the root and decides by path alone which files may be
    // served.
    roots.add_file_filter([gadgets_root](const fs::path& p) { return gadgets::is_cover_file(gadgets_root, p); });
    auto served = qf::resolve_local_file(roots, *decoded);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->canonical, fs::canonical(folder / "cover.jpg"));

    // Only a cover directly inside a gadget's folder is served.
    write_text(folder / "other.jpg", "x");
    write_text(folder / "deeper" / "cover.jpg", "x");
    write_text(m_tmp / "Documents" / "x" / "cover.jpg", "x");
    // Each path breaks one condition: another file name, one folder too deep, and a cover outside
    // the Gadgets root.
    for (const fs::path& p : {folder / "other.jpg", folder / "deeper" / "cover.jpg", m_tmp / "Documents" / "x" / "cover.jpg"})
        EXPECT_FALSE(qf::resolve_local_file(roots, p.string())) << p;
    // A root that doesn't exist gives a plain no instead of an exception.
    EXPECT_FALSE(gadgets::is_cover_file(m_tmp / "missing", fs::canonical(folder / "cover.jpg")));
}

TEST(StoreText, SplitStamp) {
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(gadgets::split_stamp("20250304-0506 Desk fan"), (P{"20250304-0506", "Desk fan"}));
    // Only the shape of the stamp is checked, not whether it is a real date. A no-break space and
    // an ideographic space also count as the gap and are dropped; the space inside "x y" stays.
    EXPECT_EQ(gadgets::split_stamp("99999999-9999\u00A0\u3000x y"), (P{"99999999-9999", "x y"}));
    // A stamp with nothing behind it is still a stamp and gives an empty name, whereas the cases
    // below give no result.
    EXPECT_EQ(gadgets::split_stamp("20250304-0506"), (P{"20250304-0506", ""}));
    EXPECT_FALSE(gadgets::split_stamp("2025034-0506 x"));
    EXPECT_FALSE(gadgets::split_stamp("20250304_0506 x"));
    EXPECT_FALSE(gadgets::split_stamp("zzz"));
}

TEST(StoreText, GadgetFileFormat) {
    Json r = Json::object();
    r["a"] = Json::array();
    r["b"] = Json::object();
    r["c"] = "\u00e9\"\\/\n";
    r["d"] = 2.5;
    r["e"] = Json::array({1, Json::object({{"x", nullptr}})});
    // Pins the file format: two spaces of indent, empty arrays and objects on one line, accented
    // letters and slashes unescaped, and no line break at the end.
    EXPECT_EQ(gadgets::render_gadget(r),
              "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": \"\u00e9\\\"\\\\/\\n\",\n  \"d\": 2.5,\n"
              "  \"e\": [\n    1,\n    {\n      \"x\": null\n    }\n  ]\n}");
}

}  // namespace

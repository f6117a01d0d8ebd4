#include "qf/json_file.hpp"

#include <algorithm>
#include <cerrno>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <limits>

#include <gtest/gtest.h>

#include "qf/args.hpp"
#include "qf/events.hpp"
#include "qf/log.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"

namespace qf {
namespace {
namespace fs = std::filesystem;
namespace chr = std::chrono;
using namespace std::chrono_literals;

// A clock that moves only when told. advance_to wakes a blocked saver and
// returns once it has acted on the new time (blocked again, or ended).
class ManualClock final : public SaverClock {
public:
    time_point now() override {
        std::lock_guard hold(m_lock);
        return m_now;
    }

    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                    time_point deadline) override {
        Waiter me{lock.mutex(), &wake};
        {
            std::lock_guard hold(m_lock);
            if (m_now >= deadline) return;
            m_waiters.push_back(me);
            m_deadline = deadline;
            ++m_settled;
            m_changed.notify_all();
        }
        wake.wait(lock);
        std::lock_guard hold(m_lock);
        m_waiters.erase(std::find(m_waiters.begin(), m_waiters.end(), me));
    }

    void saver_ended() override {
        std::lock_guard hold(m_lock);
        ++m_settled;
        m_changed.notify_all();
    }

    // Waits until a saver is blocked and answers the deadline it waits for.
    time_point blocked_until() {
        std::unique_lock hold(m_lock);
        EXPECT_TRUE(m_changed.wait_for(hold, 5s, [&] { return !m_waiters.empty(); })) << "no saver waiting";
        return m_deadline;
    }

    void advance_to(time_point t) {
        (void)blocked_until();
        std::vector<Waiter> waiters;
        std::uint64_t seen = 0;
        {
            std::lock_guard hold(m_lock);
            m_now = t;
            waiters = m_waiters;
            seen = m_settled;
        }
        for (const auto& w : waiters) {
            std::lock_guard hold(*w.lock);
            w.wake->notify_all();
        }
        std::unique_lock hold(m_lock);
        EXPECT_TRUE(m_changed.wait_for(hold, 5s, [&] { return m_settled > seen; })) << "saver didn't act";
    }

    time_point start() const { return time_point(100h); }

private:
    struct Waiter {
        std::mutex* lock;
        std::condition_variable* wake;
        bool operator==(const Waiter&) const = default;
    };
    std::mutex m_lock;
    std::condition_variable m_changed;
    time_point m_now = time_point(100h);
    time_point m_deadline{};
    std::vector<Waiter> m_waiters;
    std::uint64_t m_settled = 0;
};

// Writes through the real atomic write, recording the document's saves and
// failing them on demand.
struct Recorder {
    struct Save {
        SaverClock::time_point at;
        Json doc;
    };
    std::mutex lock;
    std::shared_ptr<ManualClock> clock;
    fs::path path;
    std::vector<Save> saves;
    int fail_with = 0;
    int attempts = 0;
    std::function<void()> during_write;

    FileWriter writer() {
        return [this](const fs::path& target, std::string_view bytes) -> FileStatus {
            if (target == path) {
                std::function<void()> hook;
                {
                    std::lock_guard hold(lock);
                    ++attempts;
                    if (fail_with != 0) return tl::unexpected(std::error_code(fail_with, std::generic_category()));
                    saves.push_back({clock->now(), Json::parse(bytes)});
                    hook = std::exchange(during_write, nullptr);
                }
                if (hook) hook();
            }
            return write_file_atomically(target, bytes);
        };
    }
};

struct Fixture {
    test::TempDir dir;
    fs::path path = dir / "settings.json";
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    Recorder recorder{{}, clock, path, {}, 0, 0, {}};
    std::vector<FileNotice> notices;

    JsonFileOptions options() {
        JsonFileOptions o;
        o.label = "Your settings";
        o.notice = std::make_shared<const NoticeCallback>([this](const FileNotice& n) { notices.push_back(n); });
        o.clock = clock;
        o.write = recorder.writer();
        return o;
    }
    std::shared_ptr<JsonFile> open(Json defaults = Json::object()) {
        return open_json_file(path, std::move(defaults), options());
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::optional<fs::path> set_aside_file() const {
        for (const auto& e : fs::directory_iterator(dir.path())) {
            if (e.path().filename().string().rfind("settings.json.bad-", 0) == 0) return e.path();
        }
        return std::nullopt;
    }
};

fs::file_time_type file_time_of(chr::system_clock::time_point t) {
    return chr::file_clock::from_sys(t);
}

TEST(JsonFileOpen, FallsBackToTheBakOrTheDefaultsWithTheRightNotice) {
    qf::test::ScopedTimeZone utc("UTC");
    const auto bak_time = chr::sys_days(chr::year(2024) / 3 / 5) + 9h + 7min + 3s;
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::optional<std::string> bak;
        const char* expected_doc;
        std::optional<std::string> outcome;  // the notice's ending; none: no notice
    };
    const std::string good_bak = R"({"theme": "dark", "extra": [1]})";
    const Case cases[] = {
        {"damaged, good bak", "{not json", good_bak, R"({"theme":"dark","size":2,"extra":[1]})",
         "the last good copy from 3/5/2024, 9:07:03 AM was used"},
        {"damaged, no bak", "{not json", std::nullopt, R"({"theme":"system","size":2})", "the defaults were used"},
        {"damaged, damaged bak", "{\"a\":", "[]", R"({"theme":"system","size":2})", "the defaults were used"},
        {"array", "[]", std::nullopt, R"({"theme":"system","size":2})", "the defaults were used"},
        {"number too large", R"({"size": 1e999})", std::nullopt, R"({"theme":"system","size":2})",
         "the defaults were used"},
        {"string", "\"dark\"", good_bak, R"({"theme":"dark","size":2,"extra":[1]})",
         "the last good copy from 3/5/2024, 9:07:03 AM was used"},
        {"missing, good bak", std::nullopt, good_bak, R"({"theme":"dark","size":2,"extra":[1]})", std::nullopt},
        {"missing, damaged bak", std::nullopt, "{", R"({"theme":"system","size":2})", std::nullopt},
        {"missing, no bak", std::nullopt, std::nullopt, R"({"theme":"system","size":2})", std::nullopt},
        {"good", R"({"size": 5, "mine": true})", good_bak, R"({"theme":"system","size":5,"mine":true})",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.file) test::write_text(f.path, *c.file);
        if (c.bak) {
            test::write_text(path_with_suffix(f.path, ".bak"), *c.bak);
            fs::last_write_time(path_with_suffix(f.path, ".bak"), file_time_of(bak_time));
        }
        const auto file = f.open(Json{{"theme", "system"}, {"size", 2}});
        EXPECT_EQ(file->snapshot().dump(), c.expected_doc);

        if (!c.outcome) {
            EXPECT_TRUE(f.notices.empty());
            EXPECT_EQ(fs::exists(f.path), c.file.has_value());  // nothing written at opening
            if (c.file) {
                EXPECT_EQ(test::read_text(f.path), *c.file);
            }
            continue;
        }
        ASSERT_EQ(f.notices.size(), 1u);
        const auto aside = f.set_aside_file();
        ASSERT_TRUE(aside);
        const std::string stamp = aside->filename().string().substr(std::string("settings.json.bad-").size());
        EXPECT_EQ(stamp.size(), 15u);
        EXPECT_EQ(f.notices[0].text, "Your settings file was damaged. It was kept as \u201csettings.json.bad-" + stamp +
                                         "\u201d, and " + *c.outcome + ".");
        EXPECT_EQ(f.notices[0].path, f.path);
        EXPECT_EQ(f.notices[0].set_aside, *aside);
        EXPECT_EQ(test::read_text(*aside), *c.file);
        EXPECT_FALSE(fs::exists(f.path)) << "no file until the next save";
    }
}

TEST(JsonFileOpen, NoticesBecomeAppNotesAndAThrowingCallbackIsContained) {
    Fixture f;
    test::write_text(f.path, "oops");
    auto notes = std::make_shared<AppNotes>();
    auto options = new_json_file_options(notes, "Your settings");
    EXPECT_EQ(options.backup_interval, chr::seconds(600));
    (void)open_json_file(f.path, Json::object(), options);
    const auto texts = notes->take_notes();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind("Your settings file was damaged.", 0), 0u) << texts[0];

    Fixture g;
    test::write_text(g.path, "oops");
    auto throwing = g.options();
    throwing.notice = std::make_shared<const NoticeCallback>([](const FileNotice&) { throw std::runtime_error("x"); });
    const auto file = open_json_file(g.path, Json{{"a", 1}}, throwing);
    EXPECT_EQ(file->snapshot(), (Json{{"a", 1}}));
    g.recorder.fail_with = ENOSPC;
    EXPECT_FALSE(file->save_now());  // its notice throws too; the save still answers
    file->stop_saver();
}

TEST(JsonFileOpen, AFileThatCantBeReadIsKeptAndNeverOverwritten) {
    qf::test::ScopedTimeZone utc("UTC");
    Fixture f;
    fs::create_directories(f.path);  // reading it fails, it doesn't parse badly
    test::write_text(f.path / "inside", "x");
    const fs::path bak = path_with_suffix(f.path, ".bak");
    test::write_text(bak, R"({"theme": "dark"})");
    fs::last_write_time(bak, file_time_of(chr::sys_days(chr::year(2024) / 3 / 5) + 9h + 7min + 3s));
    const auto file = f.open(Json{{"theme", "system"}, {"size", 2}});
    EXPECT_EQ(file->snapshot(), (Json{{"theme", "dark"}, {"size", 2}})) << "the last good copy stands in";
    ASSERT_EQ(f.notices.size(), 1u);
    EXPECT_EQ(f.notices[0].text,
              "Your settings file couldn't be read, so its last good copy from 3/5/2024, 9:07:03 AM is used for now. "
              "The file is left as it is, and changes won't be saved to it.");
    EXPECT_FALSE(f.set_aside_file());

    ASSERT_TRUE(file->apply_patch(Json{{"theme", "light"}}));
    f.clock->advance_to(f.clock->start() + 250ms);
    EXPECT_FALSE(file->save_now());
    EXPECT_EQ(f.recorder.attempts, 0);
    EXPECT_TRUE(fs::is_directory(f.path));
    EXPECT_EQ(test::read_text(f.path / "inside"), "x");
    EXPECT_EQ(f.notices.size(), 1u) << "no failed-save notice, nothing is retried";
    EXPECT_EQ(test::read_text(bak), R"({"theme": "dark"})");
    file->stop_saver();

    Fixture g;
    fs::create_directories(g.path);
    const auto bare = g.open(Json{{"theme", "system"}});
    EXPECT_EQ(bare->text_at("/theme"), "system");
    ASSERT_EQ(g.notices.size(), 1u);
    EXPECT_EQ(g.notices[0].text,
              "Your settings file couldn't be read, so the defaults are used for now. The file is left as it is, "
              "and changes won't be saved to it.");
    bare->stop_saver();
}

// Whatever stands at the document's name instead of a file, opening answers
// at once on the last good copy or the defaults, and leaves it alone.
TEST(JsonFileOpen, SomethingOtherThanAFileNeverHoldsUpTheStart) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"a FIFO no one writes to", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"a link to an endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"a link to a terminal device", [](const fs::path& p) { fs::create_symlink("/dev/tty", p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.make(f.path);
        test::write_text(path_with_suffix(f.path, ".bak"), R"({"theme": "dark"})");
        auto opened = std::async(std::launch::async, [&] { return f.open(Json{{"theme", "system"}}); });
        if (opened.wait_for(10s) != std::future_status::ready) {
            // Let a FIFO's reader go, so the test fails rather than hangs.
            const int fd = ::open(f.path.c_str(), O_RDWR | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
            FAIL() << "opening didn't answer";
        }
        const auto file = opened.get();
        EXPECT_EQ(file->text_at("/theme"), "dark");
        ASSERT_EQ(f.notices.size(), 1u);
        EXPECT_EQ(f.notices[0].text.rfind("Your settings file couldn't be read", 0), 0u) << f.notices[0].text;
        EXPECT_FALSE(file->save_now());
        EXPECT_EQ(f.recorder.attempts, 0);
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(f.path)));
        file->stop_saver();
    }
}

// An earlier copy of a damaged file keeps its name and its bytes: the new
// one takes the next free "-2" ... name beside it.
TEST(JsonFileOpen, ADamagedFileIsSetAsideBesideEarlierCopiesNeverOverThem) {
    Fixture f;
    test::write_text(f.path, "{second damage");
    const auto now = chr::system_clock::now();
    std::vector<fs::path> earlier;
    for (int s = -1; s <= 5; ++s) {
        earlier.push_back(path_with_suffix(f.path, ".bad-" + second_stamp(utc_date_time(now + chr::seconds(s)))));
        test::write_text(earlier.back(), "first damage");
    }
    const auto file = f.open(Json{{"theme", "system"}});
    for (const auto& e : earlier) EXPECT_EQ(test::read_text(e), "first damage") << e;
    ASSERT_EQ(f.notices.size(), 1u);
    ASSERT_TRUE(f.notices[0].set_aside);
    const fs::path aside = *f.notices[0].set_aside;
    EXPECT_EQ(test::read_text(aside), "{second damage");
    EXPECT_TRUE(aside.filename().string().ends_with("-2")) << aside;
    EXPECT_NE(f.notices[0].text.find("\u201c" + aside.filename().string() + "\u201d"), std::string::npos)
        << f.notices[0].text;
    EXPECT_FALSE(fs::exists(f.path));
    file->stop_saver();
}

TEST(JsonFileOpen, ADamagedFileThatCantBeSetAsideIsNotOverwrittenUntilACopyExists) {
    Fixture f;
    test::write_text(f.path, "{damaged");
    // Folders hold every set-aside name this test could pick, so the damaged
    // file can be neither moved nor copied there.
    std::vector<fs::path> blockers;
    const auto now = chr::system_clock::now();
    for (int s = -1; s <= 5; ++s) {
        const auto stamp = second_stamp(utc_date_time(now + chr::seconds(s)));
        for (int n = 1; n <= k_max_numbered_names; ++n) {
            blockers.push_back(f.dir / numbered_name("settings.json.bad-" + stamp, n));
            fs::create_directories(blockers.back());
        }
    }
    const auto file = f.open(Json{{"theme", "system"}});
    ASSERT_EQ(f.notices.size(), 1u);
    EXPECT_EQ(f.notices[0].text,
              "Your settings file was damaged and no copy of it could be kept, so it is left as it is and won't be "
              "overwritten for now, and the defaults were used.");
    EXPECT_FALSE(f.notices[0].set_aside);

    EXPECT_FALSE(file->save_now());
    EXPECT_EQ(test::read_text(f.path), "{damaged");
    EXPECT_EQ(f.recorder.attempts, 0);
    const auto kept_as_logged = [&] {
        const auto lines = recent_log_lines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(f.path.string() + " can't be read: it is kept as") != std::string::npos;
        });
    };
    EXPECT_FALSE(kept_as_logged()) << "no copy exists yet";

    for (const auto& b : blockers) fs::remove_all(b);
    ASSERT_TRUE(file->save_now());
    EXPECT_EQ(test::read_text(f.path), "{\n  \"theme\": \"system\"\n}");
    const auto aside = f.set_aside_file();
    ASSERT_TRUE(aside);
    EXPECT_EQ(test::read_text(*aside), "{damaged");
    EXPECT_TRUE(kept_as_logged());
    file->stop_saver();
}

TEST(JsonFileOpen, RemovesOnlyStaleTemporarySiblings) {
    Fixture f;
    const auto now = fs::file_time_type::clock::now();
    struct Case {
        const char* name;
        chr::seconds age;
        bool removed;
    };
    const Case cases[] = {
        {"settings.json.tmp-1234-00ab12cd", 61s, true},  {"settings.json.tmp-1234-00AB12CD", 61s, true},
        {"settings.json.tmp", 61s, true},                {"settings.json.tmp-1234-00ab12cd0", 61s, false},
        {"settings.json.tmp-99-00ab12cd", 30s, false}, {"settings.json.tmpx", 61s, false},
        {"settings.json.tmp-12a-00ab12cd", 61s, false},  {"settings.json.tmp--00ab12cd", 61s, false},
        {"other.json.tmp-1-00ab12cd", 61s, false},
        // The last good copy is written the same way, and a crash leaves its temporary files too.
        {"settings.json.bak.tmp-1234-00ab12cd", 61s, true}, {"settings.json.bak.tmp-1234-00ab12ce", 30s, false},
        {"settings.json.bak.tmpx", 61s, false},
    };
    for (const auto& c : cases) {
        test::write_text(f.dir / c.name, "x");
        fs::last_write_time(f.dir / c.name, now - c.age);
    }
    (void)f.open();
    for (const auto& c : cases) EXPECT_EQ(fs::exists(f.dir / c.name), !c.removed) << c.name;
}

TEST(JsonFileSave, KeepsUnknownKeysAndWritesPrettyJson) {
    Fixture f;
    test::write_text(f.path, R"({"zeta": {"deep": []}, "theme": "dark"})");
    const auto file = f.open(Json{{"theme", "system"}, {"keybinds", Json::object()}, {"name", "caf\u00e9"}});
    ASSERT_TRUE(file->save_now());
    EXPECT_EQ(test::read_text(f.path),
              "{\n  \"theme\": \"dark\",\n  \"keybinds\": {},\n  \"name\": \"caf\u00e9\",\n  \"zeta\": {\n    \"deep\": "
              "[]\n  }\n}");
    file->stop_saver();
}

TEST(JsonFileSave, RefreshesTheBakOnlyWhenOldOrFutureAndOnlyFromAGoodFile) {
    struct Case {
        const char* name;
        chr::seconds bak_age;  // negative: dated in the future
        bool bak_exists;
        std::string on_disk;
        bool refreshed;
    };
    const Case cases[] = {
        {"young", 599s, true, R"({"v": "before"})", false},
        {"old", 601s, true, R"({"v": "before"})", true},
        {"future", -3600s, true, R"({"v": "before"})", true},
        {"missing", 0s, false, R"({"v": "before"})", true},
        {"old, damaged file", 601s, true, "{\"v\": ", false},
        {"old, array file", 601s, true, "[1]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const fs::path bak = path_with_suffix(f.path, ".bak");
        if (c.bak_exists) {
            test::write_text(bak, R"({"v": "bak"})");
            fs::last_write_time(bak, fs::file_time_type::clock::now() - c.bak_age);
        }
        const auto file = f.open(Json{{"v", "x"}});
        test::write_text(f.path, c.on_disk);  // what the file holds just before the save
        ASSERT_TRUE(file->save_now());
        const std::string expected = c.refreshed ? c.on_disk : (c.bak_exists ? R"({"v": "bak"})" : "");
        EXPECT_EQ(fs::exists(bak) ? test::read_text(bak) : "", expected);
        file->stop_saver();
    }
}

TEST(JsonFileSave, ASingleChangeIsSavedAfter250Ms) {
    Fixture f;
    const auto t0 = f.clock->start();
    const auto file = f.open(Json{{"n", 0}});
    ASSERT_TRUE(file->apply_patch(Json{{"n", 1}}));
    EXPECT_EQ(f.clock->blocked_until(), t0 + 250ms);
    f.clock->advance_to(t0 + 249ms);
    EXPECT_TRUE(f.recorder.saves.empty());
    f.clock->advance_to(t0 + 250ms);
    ASSERT_EQ(f.recorder.saves.size(), 1u);
    EXPECT_EQ(f.recorder.saves[0].at, t0 + 250ms);
    EXPECT_EQ(f.recorder.saves[0].doc, (Json{{"n", 1}}));
    file->stop_saver();
}

TEST(JsonFileSave, AStreamOfChangesIsSavedAtLeastEveryTwoSeconds) {
    Fixture f;
    const auto t0 = f.clock->start();
    const auto file = f.open(Json{{"n", -1}});
    for (int k = 0; k < 50; ++k) {
        if (k > 0) f.clock->advance_to(t0 + k * 100ms);
        ASSERT_TRUE(file->apply_patch(Json{{"n", k}}));
    }
    f.clock->advance_to(t0 + 5150ms);
    std::vector<std::pair<chr::milliseconds, int>> got;
    for (const auto& s : f.recorder.saves) {
        got.emplace_back(chr::duration_cast<chr::milliseconds>(s.at - t0), s.doc["n"].get<int>());
    }
    const std::vector<std::pair<chr::milliseconds, int>> expected{{2000ms, 19}, {4000ms, 39}, {5150ms, 49}};
    EXPECT_EQ(got, expected);
    file->stop_saver();
}

TEST(JsonFileSave, AChangeMadeDuringASaveGetsASaveOfItsOwn) {
    Fixture f;
    const auto t0 = f.clock->start();
    const auto file = f.open(Json{{"a", 0}});
    f.recorder.during_write = [&] { (void)file->apply_patch(Json{{"late", true}}); };
    ASSERT_TRUE(file->apply_patch(Json{{"a", 1}}));
    f.clock->advance_to(t0 + 250ms);
    f.clock->advance_to(t0 + 500ms);
    ASSERT_EQ(f.recorder.saves.size(), 2u);
    EXPECT_FALSE(f.recorder.saves[0].doc.contains("late"));
    EXPECT_EQ(f.recorder.saves[1].doc, (Json{{"a", 1}, {"late", true}}));
    file->stop_saver();
}

TEST(JsonFileSave, AFailedSaveTellsOnceAndBacksOff) {
    Fixture f;
    const auto t0 = f.clock->start();
    const auto file = f.open(Json{{"a", 0}});
    f.recorder.fail_with = ENOSPC;
    ASSERT_TRUE(file->apply_patch(Json{{"a", 1}}));
    auto at = t0 + 250ms;
    f.clock->advance_to(at);
    std::vector<chr::seconds> pauses;
    for (int i = 0; i < 8; ++i) {
        const auto next = f.clock->blocked_until();
        pauses.push_back(chr::duration_cast<chr::seconds>(next - at));
        at = next;
        f.clock->advance_to(at);
    }
    EXPECT_EQ(pauses, (std::vector<chr::seconds>{1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s}));
    ASSERT_EQ(f.notices.size(), 1u);
    EXPECT_EQ(f.notices[0].text,
              "Your settings could not be saved. The disk is full. It will be tried again; your changes are kept "
              "while the app is open.");
    EXPECT_FALSE(f.notices[0].set_aside);
    EXPECT_FALSE(fs::exists(f.path));

    // The next retry works: the streak ends and nothing is left to do.
    f.recorder.fail_with = 0;
    f.clock->advance_to(f.clock->blocked_until());
    ASSERT_FALSE(f.recorder.saves.empty());
    EXPECT_EQ(Json::parse(test::read_text(f.path)), (Json{{"a", 1}}));

    // A new run of failures tells again, with its own words.
    const std::pair<int, const char*> words[] = {
        {EACCES, " Another program is using the file."}, {EPERM, " Another program is using the file."},
        {EROFS, " Another program is using the file."},  {EIO, ""},
        {ENOSPC, " The disk is full."},                  {EDQUOT, " The disk is full."}};
    for (const auto& [error, text] : words) {
        f.recorder.fail_with = error;
        const auto before = f.notices.size();
        EXPECT_FALSE(file->save_now());
        ASSERT_EQ(f.notices.size(), before + 1);
        EXPECT_EQ(f.notices.back().text, std::string("Your settings could not be saved.") + text +
                                             " It will be tried again; your changes are kept while the app is open.");
        f.recorder.fail_with = 0;
        ASSERT_TRUE(file->save_now());
    }
    file->stop_saver();
}

TEST(JsonFileSave, StopSaverEndsTheThreadAndSaveNowStillWorks) {
    Fixture f;
    const auto file = f.open(Json{{"a", 0}});
    ASSERT_TRUE(file->apply_patch(Json{{"a", 1}}));
    (void)f.clock->blocked_until();
    file->stop_saver();  // returns only once the saver has ended
    ASSERT_TRUE(file->apply_patch(Json{{"a", 2}}));
    EXPECT_TRUE(f.recorder.saves.empty());
    ASSERT_TRUE(file->save_now());
    EXPECT_EQ(Json::parse(test::read_text(f.path)), (Json{{"a", 2}}));
}

// The quit's save writes only what the file doesn't hold yet, and a second
// one right after it writes nothing.
TEST(JsonFileSave, SaveIfChangedWritesOnlyWhatTheFileLacks) {
    struct Case {
        const char* name;
        std::optional<std::string> on_disk;  // none: no file
        Json defaults;
        Json patch;  // null: no change in this run
        std::size_t writes;
    };
    const std::string as_written = "{\n  \"theme\": \"dark\"\n}";
    const Case cases[] = {
        {"as the app wrote it", as_written, Json{{"theme", "system"}}, nullptr, 0},
        {"as the app wrote it, then changed", as_written, Json{{"theme", "system"}}, Json{{"theme", "light"}}, 1},
        {"changed back to what it holds", as_written, Json{{"theme", "system"}}, Json{{"theme", "dark"}}, 0},
        {"a new default key", as_written, Json{{"theme", "system"}, {"name", ""}}, nullptr, 1},
        {"written by another hand", R"({"theme":"dark"})", Json{{"theme", "system"}}, nullptr, 1},
        {"no file yet", std::nullopt, Json{{"theme", "system"}}, nullptr, 1},
        {"a damaged file", std::string("{\"theme\": "), Json{{"theme", "system"}}, nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.on_disk) test::write_text(f.path, *c.on_disk);
        const auto file = f.open(c.defaults);
        if (!c.patch.is_null()) {
            ASSERT_TRUE(file->apply_patch(c.patch));
        }
        file->stop_saver();
        ASSERT_TRUE(file->save_if_changed());
        ASSERT_TRUE(file->save_if_changed());
        EXPECT_EQ(f.recorder.saves.size(), c.writes);
        EXPECT_EQ(Json::parse(test::read_text(f.path)), file->snapshot());
    }

    // A save that failed leaves the file unknown: the next one writes.
    Fixture f;
    test::write_text(f.path, as_written);
    const auto file = f.open(Json{{"theme", "system"}});
    file->stop_saver();
    f.recorder.fail_with = EIO;
    ASSERT_FALSE(file->save_now());
    f.recorder.fail_with = 0;
    ASSERT_TRUE(file->save_if_changed());
    EXPECT_EQ(f.recorder.attempts, 2);
}

TEST(JsonFileSave, WorksOnTheRealClock) {
    test::TempDir dir;
    JsonFileOptions options;
    options.label = "Your settings";
    const auto file = open_json_file(dir / "s.json", Json{{"a", 0}}, options);
    ASSERT_TRUE(file->apply_patch(Json{{"a", 1}}));
    const auto until = chr::steady_clock::now() + 5s;
    while (!fs::exists(dir / "s.json") && chr::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    file->stop_saver();
    EXPECT_EQ(Json::parse(test::read_text(dir / "s.json")), (Json{{"a", 1}}));
}

TEST(JsonFileRead, PointersAndTheirTruth) {
    Fixture f;
    test::write_text(f.path, R"({"s": "dark", "empty": "", "zero": 0, "n": 2.5, "list": [], "obj": {},
        "text0": "0", "num": " 42 ", "word": "abc", "huge": "1e999", "nul": null, "f": false,
        "a/b": {"~x": 7}, "arr": [10, 20]})");
    const auto file = f.open();
    EXPECT_EQ(file->value_at("/missing"), Json());
    EXPECT_EQ(file->value_at("/a~1b/~0x"), Json(7));
    EXPECT_EQ(file->value_at("/arr/1"), Json(20));
    EXPECT_EQ(file->value_at("/arr/9"), Json());
    EXPECT_EQ(file->value_at("no-slash"), Json());
    EXPECT_EQ(file->value_at("")["s"], "dark");

    const std::pair<const char*, bool> flags[] = {
        {"/missing", false}, {"/nul", false}, {"/f", false},   {"/zero", false}, {"/empty", false},
        {"/s", true},        {"/n", true},    {"/list", true}, {"/obj", true},   {"/text0", true},
    };
    for (const auto& [ptr, truth] : flags) EXPECT_EQ(file->flag_at(ptr), truth) << ptr;

    const std::pair<const char*, std::optional<double>> numbers[] = {
        {"/n", 2.5},          {"/num", 42.0},        {"/zero", 0.0},        {"/word", std::nullopt},
        {"/huge", std::nullopt}, {"/list", std::nullopt}, {"/missing", std::nullopt},
    };
    for (const auto& [ptr, number] : numbers) EXPECT_EQ(file->number_at(ptr), number) << ptr;

    EXPECT_EQ(file->text_at("/s"), "dark");
    EXPECT_EQ(file->text_at("/n"), "");
}

// The settings document and the pages' arguments are one reading of truth
// and numbers: the same value answers the same through both.
TEST(JsonFileRead, ReadsTruthAndNumbersAsThePageArgumentsDo) {
    Fixture f;
    const auto file = f.open();
    const Json values[] = {
        Json(std::numeric_limits<double>::quiet_NaN()),
        Json("\xC2\xA0" "42\xE2\x80\x83"),
        Json(" 42 "),
        Json("1e-400"),
        Json("Infinity"),
        Json(0.0),
        Json(-0.0),
        Json(""),
        Json::array(),
        Json("0"),
    };
    for (const auto& value : values) {
        {
            auto locked = file->lock_document();
            locked.doc()["v"] = value;
        }
        Args args;
        args.values.push_back(value);
        EXPECT_EQ(file->flag_at("/v"), arg_flag(args, 0)) << value.dump();
        EXPECT_EQ(file->number_at("/v"), arg_number(args, 0)) << value.dump();
    }
    {
        auto locked = file->lock_document();
        locked.doc()["v"] = std::numeric_limits<double>::quiet_NaN();
    }
    EXPECT_FALSE(file->flag_at("/v"));
    {
        auto locked = file->lock_document();
        locked.doc()["v"] = "\xC2\xA0" "42";
    }
    EXPECT_EQ(file->number_at("/v"), 42.0);
}

TEST(JsonFilePatch, MergesDeeplyAndRefusesANonObject) {
    Fixture f;
    const auto file = f.open(Json{{"keybinds", {{"a", 1}, {"b", 2}}}, {"theme", "system"}});
    auto merged = file->apply_patch(Json{{"keybinds", {{"b", 3}}}, {"new", nullptr}});
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->dump(), R"({"keybinds":{"a":1,"b":3},"theme":"system","new":null})");
    for (const Json& bad : {Json(5), Json::array(), Json(), Json("x")}) {
        EXPECT_FALSE(file->apply_patch(bad)) << bad.dump();
    }
    EXPECT_EQ(file->snapshot(), *merged);

    {
        auto held = file->lock_document();
        held.doc()["seeded"] = true;
    }
    EXPECT_TRUE(file->flag_at("/seeded"));
    file->stop_saver();
}

}  // namespace
}  // namespace qf

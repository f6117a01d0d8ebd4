/*
 * Checks how a secret is split into numbered pieces, and then the real keyring. Piece 0 starts
 * with a byte that counts the pieces, and later pieces hold bare bytes. Most tests drive
 * qf::write_secret, read_secret and remove_secret, or the PiecedSecrets wrapper, against a store
 * in memory. They switch its failures on between calls, then look both at the value read back and
 * at the pieces left in the map. The last test goes over the session bus and skips itself where it
 * can't get a keyring.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "programs.hpp"
#include "qf/linux_platform.hpp"
#include "qf/secret_pieces.hpp"

namespace {

using qf::SecretBytes;

// Pieces in memory, with failures on request.
class MemoryPieceStore final : public qf::SecretPieceStore {
public:
    // Keyed by name and piece number, so one key's pieces sit together in rising order. Tests
    // plant and erase entries here directly to set up states that a finished write wouldn't leave.
    std::map<std::pair<std::string, unsigned>, SecretBytes> pieces;
    std::set<unsigned> failing_writes;  // piece numbers whose write fails
    // Goes down by one with each write that succeeds and stops at 0. With 1, the first write goes
    // through and the second fails, and so does an attempt to put an old piece back.
    int writes_left = -1;               // when >= 0: writes that succeed before all fail
    bool failing_reads = false;
    bool failing_removes = false;
    bool failing_lists = false;
    int writes = 0;

    // A piece that isn't there is a success holding an empty optional, and only failing_reads
    // gives an error. Callers need the two kept apart, as "never set" and "can't tell" lead to
    // different results.
    qf::Result<std::optional<SecretBytes>> read_piece(const std::string& key, unsigned piece) override {
        if (failing_reads) return qf::fail("The keyring is locked.");
        auto it = pieces.find({key, piece});
        if (it == pieces.end()) return std::optional<SecretBytes>();
        return std::optional<SecretBytes>(it->second);
    }
    qf::Result<void> write_piece(const std::string& key, unsigned piece, const SecretBytes& bytes) override {
        ++writes;
        // Checked before the map is touched, so a refused write leaves the old piece as it was.
        if (failing_writes.count(piece) || writes_left == 0) return qf::fail("The disk is full.");
        if (writes_left > 0) --writes_left;
        pieces[{key, piece}] = bytes;
        return {};
    }
    // Removing a piece that isn't there succeeds, since erasing an absent key does nothing.
    qf::Result<void> remove_piece(const std::string& key, unsigned piece) override {
        if (failing_removes) return qf::fail("The keyring is busy.");
        pieces.erase({key, piece});
        return {};
    }
    qf::Result<std::vector<unsigned>> list_pieces(const std::string& key) override {
        if (failing_lists) return qf::fail("The keyring is busy.");
        std::vector<unsigned> out;
        for (const auto& [k, v] : pieces)
            if (k.first == key) out.push_back(k.second);
        return out;
    }

    // Takes the list without checking for an error, so failing_lists must be off when a test calls
    // this.
    std::vector<unsigned> numbers(const std::string& key) { return *list_pieces(key); }
};

// The bytes rise by 7 and wrap, so the pattern repeats only after 256 bytes. As 2400 isn't a
// multiple of 256, neighbouring pieces start differently: piece 0 with 0 and piece 1 with 160 for
// seed 0. Swapped pieces would therefore show, and different seeds tell an old value from a new
// one.
SecretBytes bytes_of(std::size_t n, std::uint8_t seed = 0) {
    SecretBytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i * 7 + seed) & 0xFF);
    return out;
}

TEST(SecretPieces, SizesAroundThePieceLimits) {
    struct Case {
        std::size_t size;
        unsigned pieces;
        std::size_t first_blob;  // bytes in piece 0, the count byte included
        std::size_t last_blob;
    };
    // 2400 bytes of the value fit in a piece, and piece 0 has the count byte on top, which makes
    // 2401. One byte more spills into piece 1, which has no count and is 1 byte long. 612000 is
    // 255 times 2400, the most pieces that a count of one byte can name. An empty value still
    // stores its count byte.
    const Case cases[] = {
        {0, 1, 1, 1}, {1, 1, 2, 2}, {2400, 1, 2401, 2401}, {2401, 2, 2401, 1}, {612000, 255, 2401, 2400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        auto store = std::make_shared<MemoryPieceStore>();
        qf::PiecedSecrets secrets(store);
        const SecretBytes value = bytes_of(c.size);
        ASSERT_TRUE(secrets.set_secret("sign-in", value));
        ASSERT_EQ(store->pieces.size(), c.pieces);
        const SecretBytes& first = store->pieces.at({"sign-in", 0});
        EXPECT_EQ(first.size(), c.first_blob);
        EXPECT_EQ(first[0], c.pieces);
        EXPECT_EQ(store->pieces.at({"sign-in", c.pieces - 1}).size(), c.last_blob);
        // There are two layers to check: the outer result says whether reading worked, the inner
        // optional whether there is a value at all.
        auto back = secrets.get_secret("sign-in");
        ASSERT_TRUE(back.has_value()) << back.error();
        ASSERT_TRUE(back->has_value()) << "an empty value is a value, not none";
        EXPECT_EQ(**back, value);
    }
}

TEST(SecretPieces, TooLongChangesNothing) {
    auto store = std::make_shared<MemoryPieceStore>();
    qf::PiecedSecrets secrets(store);
    ASSERT_TRUE(secrets.set_secret("k", bytes_of(10)));
    const auto before = store->pieces;
    // One byte over 255 full pieces. Comparing the whole map afterwards shows that the old value
    // is intact and that no piece of the long one was left behind.
    auto r = secrets.set_secret("k", bytes_of(612001));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "That's too long to keep.");
    EXPECT_EQ(store->pieces, before);
}

// Piece 0 carries the count, and a key without it reads as none. Writing it last means that a new
// key whose write is cut short never shows half a value.
TEST(SecretPieces, PieceZeroIsWrittenLast) {
    std::vector<unsigned> order;
    class Recording final : public qf::SecretPieceStore {
    public:
        explicit Recording(std::vector<unsigned>& o) : m_order(o) {}
        // Answers none to each read, so write_secret sees a key with no old value to keep.
        qf::Result<std::optional<SecretBytes>> read_piece(const std::string&, unsigned) override {
            return std::optional<SecretBytes>();
        }
        qf::Result<void> write_piece(const std::string&, unsigned piece, const SecretBytes&) override {
            m_order.push_back(piece);
            return {};
        }
        qf::Result<void> remove_piece(const std::string&, unsigned) override { return {}; }
        // Lists just the numbers written so far, so the clean-up meets no piece beyond the new
        // value.
        qf::Result<std::vector<unsigned>> list_pieces(const std::string&) override { return m_order; }

    private:
        // Refers to the test's own vector, which is declared before the store and so outlives it.
        std::vector<unsigned>& m_order;
    } store(order);
    ASSERT_TRUE(qf::write_secret(store, "k", bytes_of(3 * 2400)));
    EXPECT_EQ(order, (std::vector<unsigned>{2, 1, 0}));
}

TEST(SecretPieces, ReadingWhatIsThere) {
    // The blocks below share this store and each builds on the pieces left by the one before, so
    // their order matters.
    MemoryPieceStore store;
    // Never set: none, and deleting it succeeds.
    auto none = qf::read_secret(store, "k");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    EXPECT_TRUE(qf::remove_secret(store, "k"));

    // Later pieces without piece 0 read as none.
    store.pieces[{"k", 1}] = {1};
    store.pieces[{"k", 2}] = {2};
    none = qf::read_secret(store, "k");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    // A count of 0 reads as one piece.
    store.pieces[{"k", 0}] = {0, 'a', 'b'};
    auto one = qf::read_secret(store, "k");
    ASSERT_TRUE(one && one->has_value());
    EXPECT_EQ(**one, (SecretBytes{'a', 'b'}));

    // Piece 0 counting 3 with piece 2 gone.
    store.pieces[{"k", 0}] = {3, 'a'};
    // Piece 1 is still there from the earlier step, so of the three pieces counted only number 2
    // is missing. The read must fail then, not return a shorter value.
    store.pieces.erase({"k", 2});
    auto gap = qf::read_secret(store, "k");
    ASSERT_FALSE(gap);
    EXPECT_EQ(gap.error(), "A piece of the sign-in is missing.");

    // The store's own words pass through.
    store.failing_reads = true;
    // Piece 2 is still missing here, but the store fails before that can be noticed, so its own
    // message is the one that comes out.
    auto locked = qf::read_secret(store, "k");
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error(), "The keyring is locked.");
}

TEST(SecretPieces, DeleteRemovesEveryPieceGapsIncluded) {
    MemoryPieceStore store;
    // Each piece holds the byte 1, so piece 0 counts a single piece while 1, 3 and 7 lie beyond
    // it. Deleting by that count alone would leave them behind.
    for (unsigned i : {0u, 1u, 3u, 7u}) store.pieces[{"k", i}] = {1};
    store.pieces[{"other", 0}] = {1, 'x'};
    ASSERT_TRUE(qf::remove_secret(store, "k"));
    EXPECT_TRUE(store.numbers("k").empty());
    EXPECT_EQ(store.numbers("other"), (std::vector<unsigned>{0}));
}

TEST(SecretPieces, ShorterValueLeavesNoStalePieces) {
    MemoryPieceStore store;
    ASSERT_TRUE(qf::write_secret(store, "k", bytes_of(5 * 2400)));
    store.pieces[{"k", 9}] = {9};  // left over from some earlier crash
    // 2401 bytes need two pieces, so 2, 3 and 4 of the old value have to go. Piece 9 has to go
    // too, and it lies outside the old count of 5, so that count isn't enough to find it.
    ASSERT_TRUE(qf::write_secret(store, "k", bytes_of(2401, 3)));
    EXPECT_EQ(store.numbers("k"), (std::vector<unsigned>{0, 1}));
    EXPECT_EQ(**qf::read_secret(store, "k"), bytes_of(2401, 3));
}

// Stale pieces that can't be listed or removed don't make a stored value a
// failure: the new value reads back whole.
TEST(SecretPieces, StaleCleanUpFailureStillStoresTheValue) {
    for (const bool lists : {false, true}) {
        SCOPED_TRACE(lists ? "listing fails" : "removing fails");
        MemoryPieceStore store;
        ASSERT_TRUE(qf::write_secret(store, "k", bytes_of(3 * 2400)));
        // Set only after the first write, so three pieces are in place. The new value needs piece
        // 0 alone, and pieces 1 and 2 stay behind. Its count of 1 keeps a reader away from them.
        store.failing_removes = !lists;
        store.failing_lists = lists;
        auto r = qf::write_secret(store, "k", bytes_of(100, 5));
        EXPECT_TRUE(r) << (r ? "" : r.error());
        EXPECT_EQ(**qf::read_secret(store, "k"), bytes_of(100, 5));
    }
}

// A failed write keeps the old value, and never makes the key read as a
// mixture of two values.
TEST(SecretPieces, FailedWriteKeepsOldValueOrNone) {
    struct Case {
        const char* what;
        std::size_t old_size, new_size;
        unsigned failing_piece;
        int writes_left;    // -1: only that piece fails; else every write after these fails
        bool old_survives;  // else the key reads as none
    };
    // Pieces are written from the highest number down to 0. When piece 1 of three fails, piece 2
    // already holds new bytes and must be put back. In the last case no piece 99 exists, so only
    // writes_left counts: piece 2 is written, piece 1 fails, and putting piece 2 back fails as
    // well. The old value is then broken, and the key must read as none.
    const Case cases[] = {
        {"one piece over one piece", 100, 200, 0, -1, true},
        {"many pieces over one piece, piece 1 fails", 100, 3 * 2400, 1, -1, true},
        {"many pieces over one piece, piece 0 fails", 100, 3 * 2400, 0, -1, true},
        {"one piece over many pieces", 3 * 2400, 100, 0, -1, true},
        {"many over many, the first write fails", 3 * 2400, 3 * 2400, 2, -1, true},
        {"many over many, after an old piece was replaced", 3 * 2400, 3 * 2400, 1, -1, true},
        {"more over fewer, piece 0 fails", 2 * 2400, 3 * 2400, 0, -1, true},
        {"fewer over more, piece 0 fails", 3 * 2400, 2 * 2400, 0, -1, true},
        {"the old piece can't be put back either", 3 * 2400, 3 * 2400, 99, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryPieceStore store;
        const SecretBytes old_value = bytes_of(c.old_size, 1);
        ASSERT_TRUE(qf::write_secret(store, "k", old_value));
        // The failures are set after the old value is stored, or that first write would be hit as
        // well.
        store.failing_writes = {c.failing_piece};
        store.writes_left = c.writes_left;
        auto r = qf::write_secret(store, "k", bytes_of(c.new_size, 2));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "The disk is full.");
        auto back = qf::read_secret(store, "k");
        ASSERT_TRUE(back) << back.error();
        if (c.old_survives) {
            ASSERT_TRUE(back->has_value());
            EXPECT_EQ(**back, old_value);
            // Nothing of the new value is left lying about beyond the old one.
            EXPECT_EQ(store.numbers("k").size(), (c.old_size + 2399) / 2400);
        } else {
            EXPECT_FALSE(back->has_value());
            // Removing still works in this case, so the remains of both values can be cleared
            // away.
            EXPECT_TRUE(store.numbers("k").empty());
        }
    }
}

// A piece that can't be read before the write starts stops it with nothing
// changed.
TEST(SecretPieces, UnreadableOldValueChangesNothing) {
    MemoryPieceStore store;
    ASSERT_TRUE(qf::write_secret(store, "k", bytes_of(3 * 2400, 1)));
    const auto before = store.pieces;
    // Switched on once the old value is in place. Without the old pieces in hand nothing could be
    // put back after a failed write, so the write has to end before it changes a piece.
    store.failing_reads = true;
    auto r = qf::write_secret(store, "k", bytes_of(10, 2));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The keyring is locked.");
    EXPECT_EQ(store.pieces, before);
}

// --- The Secret Service ------------------------------------------------------

bool bus_name_owned(const char* name) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    // The call takes over the floating variant made by g_variant_new, so only the reply has to be
    // released here.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    // Gives back the reference that g_bus_get_sync handed out. The reply is an object of its own
    // and stays valid.
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    // GLib writes a gboolean, which is as wide as an int, so a C++ bool would be too small to
    // receive it.
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

// Runs on a session bus of its own: without one it starts itself again under
// dbus-run-session, and there starts an unlocked keyring whose files live in
// a temporary folder. On a desktop's own bus it uses the running keyring,
// under a schema of its own, and removes what it wrote.
TEST(SecretService, RoundTripThroughTheKeyring) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        // The variable marks the run started below. If that run has no bus either it skips, as
        // starting itself once more would never end.
        if (std::getenv("QF_SECRETS_ON_OWN_BUS")) GTEST_SKIP() << "dbus-run-session gave no session bus";
        if (!qf::test::have("dbus-run-session") || !qf::test::have("gnome-keyring-daemon"))
            GTEST_SKIP() << "no session bus, and dbus-run-session or gnome-keyring-daemon is missing";
        // The second argument names this very test, so it must change along with the test's name.
        EXPECT_EQ(qf::test::run_self_again({{"QF_SECRETS_ON_OWN_BUS", "1"}}, "SecretService.RoundTripThroughTheKeyring",
                                           {"dbus-run-session", "--"}),
                  0)
            << "the run on its own session bus failed (its output is above)";
        // The inner run has done all the checks, and this process still has no bus to work with.
        return;
    }

    const auto home = std::filesystem::temp_directory_path() / ("qf-keyring-" + std::to_string(::getpid()));
    if (!bus_name_owned("org.freedesktop.secrets")) {
        // A bus that the test didn't bring up is left as it is: no keyring is started on it.
        if (!std::getenv("QF_SECRETS_ON_OWN_BUS"))
            GTEST_SKIP() << "the session bus has no Secret Service, and this isn't a bus of the test's own";
        if (!qf::test::have("gnome-keyring-daemon")) GTEST_SKIP() << "gnome-keyring-daemon is missing";
        // Made before the daemon starts, which gets the folder as both HOME and XDG_DATA_HOME and
        // so stays out of the user's own keyring files.
        std::filesystem::create_directories(home);
        // A throwaway keyring: with an empty password none would be made.
        const std::string start = "printf 'qf-test' | HOME='" + home.string() + "' XDG_DATA_HOME='" + home.string() +
                                  "' gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1";
        // A shell reports the status of the last command in a pipe, so this is the daemon's result
        // and not that of printf.
        if (std::system(start.c_str()) != 0) GTEST_SKIP() << "gnome-keyring-daemon didn't start";
        // The name may appear a little after the command returns, so this looks again every 100
        // ms, for about 5 seconds at most.
        for (int i = 0; i < 50 && !bus_name_owned("org.freedesktop.secrets"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!bus_name_owned("org.freedesktop.secrets")) GTEST_SKIP() << "the keyring never came on the bus";
    }

    // The process number keeps runs at the same time from touching each other's entries.
    const std::string schema = "local.quillfen.secrets-test-" + std::to_string(::getpid()) + ".Secret";
    auto secrets = qf::new_linux_secrets(schema, "Secrets Test");
    // Shares the schema and later the key with the first store and differs only in the second
    // argument, so that alone must keep their values apart.
    auto other_app = qf::new_linux_secrets(schema, "Another Test");
    const SecretBytes big = bytes_of(2 * 2400 + 5);  // three pieces

    // Deleting a key that was never set must succeed.
    ASSERT_TRUE(secrets->delete_secret("token"));
    auto none = secrets->get_secret("token");
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none->has_value());

    auto set = secrets->set_secret("token", big);
    ASSERT_TRUE(set) << set.error();
    // Written between storing and reading the big value, so a clash between the two stores would
    // show in the next read.
    ASSERT_TRUE(other_app->set_secret("token", {'o'}));
    auto back = secrets->get_secret("token");
    ASSERT_TRUE(back) << back.error();
    ASSERT_TRUE(back->has_value());
    EXPECT_EQ(**back, big);

    // Replaces three pieces with an empty value, which must read back as a value of no bytes and
    // not as none.
    ASSERT_TRUE(secrets->set_secret("token", {}));
    back = secrets->get_secret("token");
    ASSERT_TRUE(back && back->has_value());
    EXPECT_TRUE((*back)->empty());

    ASSERT_TRUE(secrets->delete_secret("token"));
    none = secrets->get_secret("token");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    auto other = other_app->get_secret("token");
    ASSERT_TRUE(other && other->has_value()) << "another app's value under the same key stays";
    EXPECT_EQ(**other, SecretBytes{'o'});
    EXPECT_TRUE(other_app->delete_secret("token"));
    // On a desktop's own keyring the folder was never made, and remove_all takes a missing path
    // without an error.
    std::filesystem::remove_all(home);
}

}  // namespace

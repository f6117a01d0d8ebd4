/*
 * Checks the figures shown for gadgets and the order of what is listed. part_cents and
 * part_quantity turn loose JSON into whole numbers, gadget_card multiplies and sums them into one
 * card for a gadget, and gadget_cards does this for a whole store while keeping cards between
 * calls. Most tests build a ListedGadget in memory; those on the store use a real temporary
 * folder, because a kept card has to follow changes to the file on disk. shopping_rows and
 * sort_guides are checked on plain values.
 */
#include <gadgets/cards.hpp>

#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <limits>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using qf::Json;

// Gives a braced list of pairs the type Json before it goes into Json::array, so it reads as one
// object.
Json part(Json fields) { return fields; }

// Null parts leave the key out altogether, which is how a record without a parts list is made. The
// default folder does not exist, so nothing can be read from it.
gadgets::ListedGadget gadget(Json parts, fs::path folder = "/nonexistent/folder") {
    Json r = {{"id", "g1"}, {"name", "Fan"}, {"about", "a"}, {"look", nullptr}, {"material", "print"},
              {"edited", "2025-01-01T00:00:00.000Z"}};
    if (!parts.is_null()) r["parts"] = std::move(parts);
    return {std::move(folder), std::move(r)};
}

TEST(PartMoney, CentsAndQuantities) {
    // Halves round away from zero: 0.125 is exact in binary, gives 12.5 cents and becomes 13, and
    // the negative becomes -13. Text is not read as a number, and amounts beyond 64 bits stop at
    // the limit instead of overflowing in the conversion.
    const std::pair<Json, std::int64_t> cents[] = {
        {12.5, 1250},
        {0.125, 13},
        {1.005, 100},  // 1.005 * 100 is 100.49999999999999 in doubles
        {-0.125, -13},
        {7, 700},
        {"12.50", 0},
        {nullptr, 0},
        {1e300, std::numeric_limits<std::int64_t>::max()},
        {-1e300, std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& [price, want] : cents) EXPECT_EQ(gadgets::part_cents({{"price", price}}), want) << price.dump();
    EXPECT_EQ(gadgets::part_cents(Json::object()), 0);
    EXPECT_EQ(gadgets::part_cents(Json("not an object")), 0);

    // Anything but a whole number that fits in a signed 64-bit integer counts as one piece: 2.5,
    // "3", null and the largest unsigned value all give 1. A negative whole number passes through
    // unchanged.
    const std::pair<Json, std::int64_t> quantities[] = {
        {2, 2}, {2.5, 1}, {"3", 1}, {nullptr, 1}, {-4, -4}, {std::numeric_limits<std::uint64_t>::max(), 1}};
    for (const auto& [qty, want] : quantities) EXPECT_EQ(gadgets::part_quantity({{"qty", qty}}), want) << qty.dump();
    EXPECT_EQ(gadgets::part_quantity(Json::object()), 1);
}

TEST(GadgetCard, CountsAndSums) {
    Json parts = Json::array({
        part({{"state", "need"}, {"price", 12.5}, {"qty", 2}}),                      // 2500 left and whole
        part({{"state", "need"}, {"price", nullptr}, {"qty", 3}}),                   // unpriced
        part({{"state", "have"}, {"price", 1.005}, {"qty", 2.5}}),                   // 100 whole, once
        part({{"state", "ordered"}, {"price", 3}}),                                  // 300 whole
        part({{"state", "skip"}, {"price", 99}}),                                    // nowhere
        part({{"price", 1}}),                                                        // 100 whole, no state
        part({{"state", "need"}, {"group", "tools"}, {"price", 0.125}, {"qty", 4}}), // need only: 52 left
        "not an object",                                                             // counted, all missing
    });
    Json card = gadgets::gadget_card(gadget(parts));
    const char* keys[] = {"id",   "name",    "about", "look", "material", "cover",  "edited",  "waiting",
                          "parts", "have", "ordered", "need", "left",     "whole", "unpriced"};
    // Fatal on a mismatch, since the loop below indexes keys once for each entry of the card.
    ASSERT_EQ(card.size(), std::size(keys));
    std::size_t i = 0;
    for (auto& [key, value] : card.items()) EXPECT_EQ(key, keys[i++]);
    EXPECT_EQ(card["id"], "g1");
    EXPECT_TRUE(card["cover"].is_null());
    EXPECT_EQ(card["waiting"], false);
    // Eight entries less the skipped one and the tool. The part without a state and the string are
    // counted here but in none of the state counts.
    EXPECT_EQ(card["parts"], 6);
    EXPECT_EQ(card["have"], 1);
    EXPECT_EQ(card["ordered"], 1);
    // The tool counts as needed although it is not among the parts, so this is two ordinary parts
    // plus one.
    EXPECT_EQ(card["need"], 3);
    EXPECT_EQ(card["unpriced"], 1);
    // 2500 cents for the first part and 4 times 13 for the tool make 2552. Each price is rounded
    // before it is multiplied; 0.125 times 4 would give only 50.
    EXPECT_DOUBLE_EQ(card["left"].get<double>(), 25.52);
    // 2500 + 100 + 300 + 100 = 3000 cents. The tool is left out, and the quantity 2.5 counts as
    // one.
    EXPECT_DOUBLE_EQ(card["whole"].get<double>(), 30.0);
}

TEST(GadgetCard, WaitingAndEmptyCases) {
    // A missing list, an empty one and a value that is not a list are treated alike: the gadget is
    // still waiting for its parts.
    for (const Json& parts : {Json(), Json::array(), Json("x")}) {
        Json card = gadgets::gadget_card(gadget(parts));
        EXPECT_EQ(card["waiting"], true) << parts.dump();
        EXPECT_EQ(card["parts"], 0);
        EXPECT_EQ(card["need"], 0);
        EXPECT_EQ(card["left"].get<double>(), 0.0);
        EXPECT_EQ(card["whole"].get<double>(), 0.0);
    }
    // Waiting depends on the list having entries, not on the count shown: one skipped part gives a
    // count of 0 but no waiting.
    Json skipped = gadgets::gadget_card(gadget(Json::array({part({{"state", "skip"}, {"price", 5}})})));
    EXPECT_EQ(skipped["waiting"], false);
    EXPECT_EQ(skipped["parts"], 0);
    EXPECT_EQ(skipped["whole"].get<double>(), 0.0);

    // A missing record field is copied as null; the card never fails.
    gadgets::ListedGadget bare{"/nowhere", Json::object()};
    Json card = gadgets::gadget_card(bare);
    EXPECT_TRUE(card["id"].is_null());
    EXPECT_TRUE(card["edited"].is_null());
}

TEST(GadgetCard, SumsWrapAroundIn64Bits) {
    // 9e18 cents twice passes 2^63 and wraps to 1.8e19 - 2^64.
    Json parts = Json::array({part({{"state", "need"}, {"price", 9e16}, {"qty", 2}})});
    // One price of 9e18 cents still fits below 2^63, so part_cents does not clamp it; the wrap
    // happens when the quantity doubles it.
    Json card = gadgets::gadget_card(gadget(parts));
    EXPECT_DOUBLE_EQ(card["left"].get<double>(), -446744073709551616.0 / 100);
}

TEST(GadgetCard, CardsComeFromTheStoreWithCovers) {
    // An array rather than a pointer, because mkdtemp writes the chosen name over the X
    // characters.
    char tmpl[] = "/tmp/gadget-cards-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path root = fs::path(tmpl) / "Gadgets";
    gadgets::GadgetStore store(root, std::make_shared<qf::AppNotes>());
    auto a = store.create_gadget({{"name", "A"}}, std::string("jpg"));
    ASSERT_TRUE(a);
    auto cards = gadgets::gadget_cards(store);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0]["id"], (*a)["id"]);
    EXPECT_EQ(cards[0]["cover"], (*a)["cover"]);
    EXPECT_TRUE(cards[0]["cover"].is_string());
    EXPECT_EQ(cards[0]["waiting"], true);
    fs::remove_all(tmpl);
}

// Cards are kept between listings, so every way a gadget's file can change
// underneath must still show in the next listing.
TEST(GadgetCard, KeptCardsFollowTheFilesWhenTheyChangeUnderneath) {
    char tmpl[] = "/tmp/gadget-cards-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path root = fs::path(tmpl) / "Gadgets";
    gadgets::GadgetStore store(root, std::make_shared<qf::AppNotes>());
    auto made = store.create_gadget({{"name", "Aaaa"}, {"parts", Json::array({{{"name", "x"}}})}}, std::nullopt);
    ASSERT_TRUE(made);
    ASSERT_TRUE(store.create_gadget({{"name", "Other"}}, std::nullopt));
    const auto folders = gadgets::gadget_folders(root);
    ASSERT_EQ(folders.size(), 2u);
    // The order of the folders is not relied on: the right one is found by the gadget's name
    // inside the folder name.
    const fs::path folder = folders[0].filename().native().find("Aaaa") != std::string::npos ? folders[0] : folders[1];
    const fs::path file = folder / "gadget.json";
    const std::string id = (*made)["id"];

    // Asks for a complete new listing on every call, so each check goes through the kept cards
    // again.
    const auto name_of = [&](const std::string& wanted) -> Json {
        for (const auto& card : gadgets::gadget_cards(store))
            if (card["id"] == wanted) return card["name"];
        return "(no card)";
    };
    // Opening for both reading and writing keeps the old contents, where a plain ofstream would
    // empty the file first. The text to replace must be present, as replace throws when find comes
    // back with nothing.
    const auto rewrite_in_place = [&](const std::string& from, const std::string& to) {
        std::ifstream in(file);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        text.replace(text.find(from), from.size(), to);
        std::ofstream(file, std::ios::in | std::ios::out) << text;  // same file, same size
    };
    ASSERT_EQ(name_of(id), "Aaaa");
    ASSERT_EQ(name_of(id), "Aaaa");  // now from the kept card

    struct Change {
        const char* what;
        std::function<void()> change;
        Json name;
    };
    // The order matters, because each change starts from the name the one before it left in the
    // file.
    const Change changes[] = {
        {"rewritten in place, same size, modification time put back",
         [&] {
             // With size and modification time both unchanged, a listing that compared only those
             // two would go on showing the old name.
             const auto when = fs::last_write_time(file);
             rewrite_in_place("\"Aaaa\"", "\"Bbbb\"");
             fs::last_write_time(file, when);
         },
         "Bbbb"},
        {"replaced by another file",
         [&] {
             std::ifstream in(file);
             std::string text((std::istreambuf_iterator<char>(in)), {});
             text.replace(text.find("\"Bbbb\""), 6, "\"Cccc\"");
             std::ofstream(folder / "next.json") << text;
             // The new file takes over the old path in one step, so the path stays the same while
             // the file behind it is a different one.
             fs::rename(folder / "next.json", file);
         },
         "Cccc"},
        {"saved through the store", [&] {
             auto stored = store.open_gadget(id);
             ASSERT_TRUE(stored);
             Json changed = *stored;
             changed["name"] = "Dddd";
             // Held over both the lookup and the save, so no other holder of the lock can come
             // between them. From here on the folder is looked up by id, so the steps do not
             // depend on the path found at the start.
             std::lock_guard hold(store.lock());
             ASSERT_TRUE(store.save_gadget(*store.find_gadget(id), *stored, changed));
         },
         "Dddd"},
        // Set aside, and the last good copy (from before the store's save) is back.
        {"damaged", [&] { std::ofstream(*store.find_gadget(id) / "gadget.json") << "{\"id\": "; }, "Cccc"},
        {"its folder gone", [&] { fs::remove_all(*store.find_gadget(id)); }, "(no card)"},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        c.change();
        EXPECT_EQ(name_of(id), c.name);
    }
    // Removes the second gadget, which was still listed until now, and keeps the root, so an
    // existing but empty root is what gets listed.
    for (const auto& entry : fs::directory_iterator(root)) fs::remove_all(entry.path());
    EXPECT_TRUE(gadgets::gadget_cards(store).empty());
    fs::remove_all(tmpl);
}

TEST(ShoppingRows, NeededPartsInOrder) {
    // A needed tool belongs on the list, while a part that is already there or has no state does
    // not.
    auto first = gadget(Json::array({part({{"name", "a"}, {"state", "need"}}), part({{"name", "b"}, {"state", "have"}}),
                                     part({{"name", "c"}}), part({{"name", "t"}, {"state", "need"}, {"group", "tools"}})}));
    auto second = gadget(Json::array({part({{"name", "d"}, {"state", "need"}})}));
    second.record["id"] = "g2";
    second.record.erase("name");
    // Its parts are not a list, so it must add no rows and must not stop the gadget after it from
    // being read.
    auto none = gadget(Json("x"));

    auto rows = gadgets::shopping_rows({first, none, second});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].dump(), R"({"gadget":{"id":"g1","name":"Fan"},"part":{"name":"a","state":"need"}})");
    EXPECT_EQ(rows[1]["part"]["name"], "t");
    EXPECT_EQ(rows[2]["gadget"].dump(), R"({"id":"g2","name":null})");
}

TEST(SortGuides, NewestFirstThenFileNameDescending) {
    // The sort key is the time followed by the file name. Times in this fixed-width form sort
    // correctly as text, so one descending comparison settles both.
    auto guide = [](std::string when, std::string file) {
        return gadgets::GuideEntry{{{"name", file}, {"when", when}}, when + " " + file};
    };
    std::vector<gadgets::GuideEntry> guides = {
        guide("2025-01-01T10:00:00", "a.pdf"), guide("2025-02-01T10:00:00", "b.pdf"),
        guide("2025-01-01T10:00:00", "c.pdf"), guide("2024-12-31T23:59:59", "z.pdf")};
    gadgets::sort_guides(guides);
    std::vector<std::string> names;
    for (auto& g : guides) names.push_back(g.entry["name"]);
    // b.pdf has the latest time, c.pdf beats a.pdf on the name because their times are equal, and
    // z.pdf comes last in spite of its name because its time is the oldest.
    EXPECT_EQ(names, (std::vector<std::string>{"b.pdf", "c.pdf", "a.pdf", "z.pdf"}));

    // Guides with equal keys must stay in the order they came in.
    std::vector<gadgets::GuideEntry> same = {{{{"n", 1}}, "k"}, {{{"n", 2}}, "k"}, {{{"n", 3}}, "k"}};
    gadgets::sort_guides(same);
    EXPECT_EQ(same[0].entry["n"], 1);
    EXPECT_EQ(same[2].entry["n"], 3);
}

}  // namespace

/*
 * Fixes the rules by which parts are cleaned, for single values, for one part and for a whole
 * list. Most tests are tables, and many compare dumped JSON, which pins the order of keys and the
 * kind of number along with the values. The flag given to clean_part and clean_parts decides how
 * far the input is believed: with true it is a stored record that keeps its id, state and mine
 * mark, with false it is an answer whose values for these are replaced. Lists add a limit and
 * unique ids on top of the rules for one part.
 */
#include <gadgets/parts.hpp>
#include <gadgets/uuid.hpp>

#include <cmath>
#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace gadgets {
namespace {

using qf::Json;

Json j(const char* text) { return Json::parse(text); }

// The 4 that opens the third group is the UUID version, and 8, 9, a or b at the start of the
// fourth is the variant. Capital letters fail. The type is tested first because get would throw on
// anything but a string.
bool is_uuid_v4(const Json& id) {
    static const std::regex k_form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    return id.is_string() && std::regex_match(id.get<std::string>(), k_form);
}

TEST(ReadPrice, ReadsNumbersAndPriceTextsOnly) {
    struct Case {
        Json in;
        // Doubles are compared exactly here, so the rounding has to land on the very value that
        // the literal gives, as 19.999 does on 20.
        std::optional<double> out;
    };
    // A dollar mark may stand only in front, while usd may stand on either side, and two marks
    // together fail. Commas must part off groups of three digits: "12,345" reads as 12345, but
    // "1,2345" and "1234,567" are refused. The limit of 100000 is itself allowed. Anything refused
    // gives no price at all, never a part of the number.
    const Case cases[] = {
        {"$1,299.99", 1299.99},
        {"12.50 usd", 12.5},
        {"US$ 3", 3},
        {"usd7", 7},
        {" $ 12 ", 12},
        {"12,345", 12345},
        {"0", 0},
        {12.95, 12.95},
        {"12.95", 12.95},
        {19.999, 20},
        {0.005, 0.01},  // halves go away from zero
        {100000, 100000},
        {100000.01, std::nullopt},
        {"12,345,678", std::nullopt},  // reads, but above the limit
        {"-5", std::nullopt},
        {-0.01, std::nullopt},
        {"€5", std::nullopt},
        {"12$", std::nullopt},
        {"5.", std::nullopt},
        {".5", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1,2345", std::nullopt},
        {"1234,567", std::nullopt},
        {",5", std::nullopt},
        {"$", std::nullopt},
        {"USD", std::nullopt},
        {"US$USD", std::nullopt},
        {"1e3", std::nullopt},
        {"twelve", std::nullopt},
        {true, std::nullopt},
        {nullptr, std::nullopt},
        {Json::array({5}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.dump());
        EXPECT_EQ(read_price(c.in), c.out);
    }
}

TEST(ReadPrice, NegativeZeroBecomesZero) {
    const auto price = read_price(Json(-0.0));
    ASSERT_TRUE(price);
    // Negative zero equals zero in a comparison, so only the sign bit can show the difference.
    // Left in, the sign would appear in the file as -0.0.
    EXPECT_FALSE(std::signbit(*price));
    const auto rounded = read_price(Json(-0.004));
    EXPECT_EQ(rounded, std::nullopt);  // below zero before rounding
}

TEST(CleanTriple, KeepsThreeNumbersInBoundsRoundedToTenths) {
    struct Case {
        const char* in;
        // The lower bound is the caller's choice, such as 0.1 or -3000. The upper bound of 3000
        // isn't passed in and holds for both.
        double low;
        const char* out;
    };
    // Rounding works on tenths: 11.46 becomes 11.5 and 2.95 becomes 3, while -0.04 becomes a plain
    // 0 without a sign. One bad value or a wrong count turns the whole triple into null; nothing
    // is filled in or cut off.
    const Case cases[] = {
        {"[40.04, 20, 6]", 0.1, "[40,20,6]"},
        {"[92.4, 61, 11.46]", 0.1, "[92.4,61,11.5]"},
        {"[0.1, 3000, 2.95]", 0.1, "[0.1,3000,3]"},
        {"[-3000, 0, 3000]", -3000, "[-3000,0,3000]"},
        {"[-0.04, 1, 1]", -3000, "[0,1,1]"},
        {"[40, 20]", 0.1, "null"},
        {"[40, 20, 6, 1]", 0.1, "null"},
        {"[40, 20, \"6\"]", 0.1, "null"},
        {"[40, 20, true]", 0.1, "null"},
        {"[40, 20, 0]", 0.1, "null"},
        {"[0, 0, 3000.5]", -3000, "null"},
        {"[9, 200, 200]", 10, "null"},
        {"{\"x\": 1}", 0.1, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(clean_triple(j(c.in), c.low).dump(), c.out);
    }
    // Whole values are integers in the file, the rest stay floating-point.
    const Json t = clean_triple(j("[40.04, 2.94, 6]"), 0.1);
    EXPECT_TRUE(t[0].is_number_integer());
    EXPECT_TRUE(t[1].is_number_float());
}

TEST(CleanPart, StoredRecordKeepsBookkeepingAndEveryFieldIsCleaned) {
    // Nearly every field needs some cleaning: the quantity "2.5" goes up to 3, "$4.5" becomes a
    // number, the group is lower-cased, and the direction mark U+202E disappears. The date is a
    // real leap day, so it must survive. The unknown key extra must not.
    const Json item = j(R"({
        "extra": 1, "note": "  keep\r\nlines ", "mine": true, "state": "have", "id": " keep-me ",
        "name": "  ESP32 \t board ", "model": "S3", "what": "brain\u202e", "group": " SENSOR ",
        "qty": "2.5", "price": "$4.5", "shop": "Shop\nName", "url": "Example.COM",
        "seen": "2024-02-29", "size": [40.04, 20, 6], "place": [-3000, 0, 3000],
        "optional": true, "maybe": true})");
    const auto part = clean_part(item, true);
    ASSERT_TRUE(part);
    // Comparing the whole text also fixes the order of the keys, which is the cleaner's own and
    // not that of the input. Line breaks stay in the note but become a space in the shop's name.
    EXPECT_EQ(part->dump(),
              R"({"id":"keep-me","name":"ESP32 board","model":"S3","what":"brain","group":"sensor","qty":3,)"
              R"("price":4.5,"shop":"Shop Name","url":"https://example.com/","seen":"2024-02-29",)"
              R"("size":[40,20,6],"place":[-3000,0,3000],"optional":true,"maybe":true,"state":"have",)"
              R"("note":"keep\nlines","mine":true})");
    EXPECT_TRUE((*part)["price"].is_number_float());
}

TEST(CleanPart, AnswerNeverSuppliesBookkeeping) {
    const Json item = j(R"({"id": "ai-id", "name": "Radar", "state": "have", "mine": true})");
    const auto part = clean_part(item, false);
    ASSERT_TRUE(part);
    EXPECT_TRUE(is_uuid_v4((*part)["id"]));
    EXPECT_EQ((*part)["state"], "need");
    EXPECT_EQ((*part)["mine"], false);

    // The state in an answer is ignored, and the starting state follows from the part: "need" as a
    // rule, "skip" for tools and for optional parts.
    const auto tool = clean_part(j(R"({"name": "Iron", "group": "tools", "state": "need"})"), false);
    EXPECT_EQ((*tool)["state"], "skip");
    const auto extra = clean_part(j(R"({"name": "Strap", "optional": true, "state": "have"})"), false);
    EXPECT_EQ((*extra)["state"], "skip");
}

TEST(CleanPart, NamelessItemIsDroppedFromAnAnswerButKeptInARecord) {
    struct Case {
        const char* in;
        // Empty when the item isn't an object, since such an item is dropped even from a stored
        // record.
        std::optional<std::string> stored_name;  // with the app's fields
    };
    const Case cases[] = {
        {R"({"model": "EX-100"})", "EX-100"},
        {R"({"name": " \n ", "model": "EX-100"})", "EX-100"},
        {R"({"name": null})", "Unnamed part"},
        {R"({})", "Unnamed part"},
        {R"("Radar")", std::nullopt},
        {R"([1])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // The model doesn't stand in for a missing name in an answer. In a record it does, and
        // "Unnamed part" is used when there is no model either.
        EXPECT_FALSE(clean_part(j(c.in), false));
        const auto kept = clean_part(j(c.in), true);
        ASSERT_EQ(kept.has_value(), c.stored_name.has_value());
        if (kept) {
            EXPECT_EQ((*kept)["name"], *c.stored_name);
        }
    }
}

TEST(CleanPart, FieldRulesTable) {
    struct Case {
        const char* item;  // merged into {"name": "P"} and cleaned as a stored part
        const char* key;
        const char* out;
    };
    // Quantities are rounded up and held between 1 and 999: 1.01 gives 2, "1e3" is read as 1000
    // and gives 999, and unreadable ones give 1. A seen date needs a price beside it and must
    // exist in the calendar; a time after it is cut off. The maybe mark holds only on an optional
    // part, and marks must be real booleans. Group names ignore case, and an unknown one becomes
    // "hardware".
    const Case cases[] = {
        {R"({"group": "sensors"})", "group", R"("hardware")"},
        {R"({"group": ""})", "group", R"("hardware")"},
        {R"({"group": 5})", "group", R"("hardware")"},
        {R"({"group": "Tools"})", "group", R"("tools")"},
        {R"({"qty": "3"})", "qty", "3"},
        {R"({"qty": " 7 "})", "qty", "7"},
        {R"({"qty": "1e3"})", "qty", "999"},
        {R"({"qty": 5000})", "qty", "999"},
        {R"({"qty": 1.01})", "qty", "2"},
        {R"({"qty": 0})", "qty", "1"},
        {R"({"qty": -4})", "qty", "1"},
        {R"({"qty": "lots"})", "qty", "1"},
        {R"({"qty": "NaN"})", "qty", "1"},
        {R"({"qty": "inf"})", "qty", "1"},
        {R"({"qty": true})", "qty", "1"},
        {R"({})", "qty", "1"},
        {R"({"price": "1,2345"})", "price", "null"},
        {R"({"price": 12})", "price", "12.0"},
        {R"({"seen": "2026-01-31"})", "seen", R"("")"},  // no price
        {R"({"price": 1, "seen": "2026-1-31"})", "seen", R"("")"},
        {R"({"price": 1, "seen": "2026-02-30"})", "seen", R"("")"},
        {R"({"price": 1, "seen": "2026-02-28T10:00"})", "seen", R"("2026-02-28")"},
        {R"({"price": 1, "seen": " 2026-02-28 "})", "seen", R"("2026-02-28")"},
        {R"({"maybe": true})", "maybe", "false"},
        {R"({"optional": "yes", "maybe": true})", "optional", "false"},
        {R"({"optional": true, "maybe": "yes"})", "maybe", "false"},
        {R"({"state": "Ordered"})", "state", R"("need")"},
        {R"({"state": "bought"})", "state", R"("need")"},
        {R"({"state": "skip"})", "state", R"("skip")"},
        {R"({"optional": true})", "state", R"("skip")"},
        {R"({"url": 5})", "url", R"("")"},
        {R"({"url": "http://example.com/x"})", "url", R"("")"},
        {R"({"url": "localhost/x"})", "url", R"("")"},
        {R"({"mine": "true"})", "mine", "false"},
        {R"({"id": "   "})", "id", "new"},
        {R"({"id": 42})", "id", R"("42")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        Json item = j(R"({"name": "P"})");
        // Lays the row's keys over the base item, whose name is there so that the row can be about
        // one field alone.
        item.update(j(c.item));
        const auto part = clean_part(item, true);
        ASSERT_TRUE(part);
        // A fresh id can't be known beforehand, so only its form is checked. The bare word can't
        // be confused with a dumped text, which would carry quotes.
        if (std::string(c.out) == "new")
            EXPECT_TRUE(is_uuid_v4((*part)[c.key]));
        else
            EXPECT_EQ((*part)[c.key].dump(), c.out);
    }
}

TEST(CleanParts, ListRulesAndUniqueIds) {
    // A single part that isn't in a list is not wrapped into one: the result is an empty list.
    for (const char* not_a_list : {R"({"name": "P"})", R"("P")", "null"})
        EXPECT_EQ(clean_parts(j(not_a_list), true), Json::array()) << not_a_list;

    // Dropped items do not count towards the 300.
    Json many = Json::array();
    // Nameless objects are dropped from an answer. Had these five counted towards the limit, the
    // last part kept would be p294 and not p299.
    for (int i = 0; i < 5; ++i) many.push_back(Json::object());
    for (int i = 0; i < 310; ++i) many.push_back({{"name", "p" + std::to_string(i)}});
    const Json kept = clean_parts(many, false);
    ASSERT_EQ(kept.size(), 300u);
    EXPECT_EQ(kept.front()["name"], "p0");
    EXPECT_EQ(kept.back()["name"], "p299");
    std::set<std::string> ids;
    for (const auto& p : kept) ids.insert(p["id"].get<std::string>());
    EXPECT_EQ(ids.size(), 300u);

    // The first part with an id keeps it, and a later one with the same id gets a new one. An
    // empty id is replaced as well, and the order of the parts stays.
    const Json twins = clean_parts(j(R"([{"name": "A", "id": "x"}, {"name": "B", "id": "x"},
                                         {"name": "C", "id": "y"}, {"name": "D", "id": ""}])"),
                                   true);
    ASSERT_EQ(twins.size(), 4u);
    EXPECT_EQ(twins[0]["id"], "x");
    EXPECT_TRUE(is_uuid_v4(twins[1]["id"]));
    EXPECT_EQ(twins[2]["id"], "y");
    EXPECT_TRUE(is_uuid_v4(twins[3]["id"]));
}

TEST(NewUuid, IsVersionFourAndDiffersEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = new_uuid();
        ASSERT_TRUE(is_uuid_v4(Json(id))) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace gadgets

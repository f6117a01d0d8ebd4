/*
 * Checks the cleaners for a gadget's case and its worth, which take loose JSON and return either
 * null or an object with fixed keys in a fixed order. Entries are judged one by one: a bad
 * optional value is blanked, while an entry without its essentials is dropped. Only then is it
 * decided whether enough is left, which means a piece or a shop for clean_case and a price range
 * for clean_worth. Comparing whole dumps makes key order and number format part of what is
 * checked.
 */
#include <gadgets/case.hpp>

#include <gtest/gtest.h>

namespace gadgets {
namespace {

using qf::Json;

Json j(const char* text) { return Json::parse(text); }

TEST(Material, ExactWordsOnly) {
    for (const char* word : {"print", "carbon", "aluminum"}) EXPECT_EQ(material_or_empty(Json(word)), word);
    // No trimming, no change of case and no other spelling is accepted; whatever is not one of the
    // three words, including a list holding one, becomes an empty string.
    for (const char* other : {R"("Carbon")", R"(" print")", R"("aluminium")", "1", "null", R"(["print"])"})
        EXPECT_EQ(material_or_empty(j(other)), "") << other;
}

TEST(CleanCase, FullCaseInKeyOrder) {
    // The keys are deliberately in another order than the result's, and "extra" must vanish, so
    // the output cannot be a plain copy of the input.
    const Json raw = j(R"({
        "tips": [
            {"title": "Keep the window plastic", "body": "Metal blocks radar.", "for": "carbon"},
            {"body": "Metal blocks radar.", "title": " Keep the window plastic ", "for": "aluminum"},
            {"title": "Print face down", "for": "Print"},
            {"url": "https://example.com/only"}
        ],
        "shops": [
            {"name": "Mill", "url": "mill.example.com", "for": "aluminum", "what": "CNC"},
            {"name": "No link", "for": "carbon"},
            {"name": "Bad link", "url": "http://mill.example.com"},
            {"name": "", "url": "mill.example.com"}
        ],
        "printer": {"bed": [180, 180.04, 180], "name": "Any printer"},
        "pieces": [
            {"name": "Bezel", "size": [100, 70, 6], "place": [0, 0, 0], "plastic": "yes"},
            {"name": "Window", "size": [50, 26], "plastic": true},
            {"what": "nameless"}
        ],
        "note": " Print in PETG. ",
        "extra": true
    })");
    // A size needs three numbers, so [50, 26] becomes null but its piece stays, and "yes" is not
    // the boolean true. The bed side 180.04 comes out as 180. The shop address without a scheme
    // gains https and a closing slash, while the http one costs the shop its place, as do a
    // missing link and an empty name.
    EXPECT_EQ(clean_case(raw).dump(),
              R"({"note":"Print in PETG.",)"
              R"("pieces":[{"name":"Bezel","what":"","size":[100,70,6],"place":[0,0,0],"plastic":false},)"
              R"({"name":"Window","what":"","size":null,"place":null,"plastic":true}],)"
              R"("printer":{"name":"Any printer","bed":[180,180,180]},)"
              R"("shops":[{"name":"Mill","what":"CNC","url":"https://mill.example.com/","for":"aluminum"}],)"
              R"("tips":[{"title":"Keep the window plastic","body":"Metal blocks radar.","url":"","for":"carbon"},)"
              R"({"title":"Keep the window plastic","body":"Metal blocks radar.","url":"","for":"carbon"},)"
              R"({"title":"Print face down","body":"","url":"","for":""}]})");
}

TEST(CleanCase, NullWithoutAPieceOrAShop) {
    // A note, a printer and tips are not enough on their own. The last input does have both lists,
    // but their entries are dropped for lacking a name or a link, which leaves nothing to show.
    for (const char* raw : {
             "null", "[]", R"("case")",
             R"({"note": "n", "printer": {"bed": [200, 200, 200]}, "tips": [{"title": "t"}],
                 "pieces": [{"what": "no name"}], "shops": [{"name": "No link"}]})",
         })
        EXPECT_TRUE(clean_case(j(raw)).is_null()) << raw;

    // One usable shop is enough, and the other keys are still written with their empty values.
    EXPECT_EQ(clean_case(j(R"({"shops": [{"name": "Mill", "url": "mill.example.com"}]})")).dump(),
              R"({"note":"","pieces":[],"printer":null,"shops":[{"name":"Mill","what":"",)"
              R"("url":"https://mill.example.com/","for":""}],"tips":[]})");
}

TEST(CleanCase, PrinterNeedsAUsableBed) {
    // The bed must have three sides of a usable size: one is missing in the second input, and 9.9
    // is too small in the third.
    for (const char* printer : {R"({"name": "P"})", R"({"name": "P", "bed": [200, 200]})",
                                R"({"name": "P", "bed": [200, 9.9, 200]})", R"("P")"}) {
        // The piece keeps the case from becoming null as a whole, so the check below really looks
        // at the printer.
        Json raw = j(R"({"pieces": [{"name": "Bezel"}]})");
        raw["printer"] = j(printer);
        EXPECT_TRUE(clean_case(raw)["printer"].is_null()) << printer;
    }
}

TEST(CleanCase, ListsStopAtTwelve) {
    // Both lists start out as null and turn into arrays at the first push_back.
    Json raw = Json::object();
    for (int i = 0; i < 15; ++i) {
        raw["pieces"].push_back({{"name", "piece " + std::to_string(i)}});
        raw["shops"].push_back({{"name", "shop"}, {"url", "s" + std::to_string(i) + ".example.com"}});
    }
    const Json c = clean_case(raw);
    EXPECT_EQ(c["pieces"].size(), 12u);
    // The first twelve are kept in order, numbered 0 to 11, and the rest are cut off.
    EXPECT_EQ(c["pieces"].back()["name"], "piece 11");
    EXPECT_EQ(c["shops"].size(), 12u);
}

TEST(CleanWorth, FullWorthInKeyOrder) {
    const Json raw = j(R"({
        "before": [{"title": "Radio rules", "url": "rules.example.gov/radio"}],
        "like": [
            {"name": "Pro radar", "price": "$349", "url": "shop.example.com/radar", "seen": "2026-11-14"},
            {"name": "No price", "seen": "2026-02-30"},
            {"name": "Old date", "seen": "2026-2-3", "price": 5},
            {"name": "Date only", "seen": "2025-12-31"},
            {"what": "nameless", "price": 3}
        ],
        "why": "Similar devices cost more.",
        "prices": [
            {"for": "print", "low": 79, "high": "119"},
            {"for": "Carbon", "low": "189.5", "high": 259},
            {"for": "aluminum", "low": 0, "high": 10},
            {"for": "aluminum", "low": 20, "high": 10},
            {"for": "aluminum", "low": 20, "high": 20},
            {"low": 5},
            {"low": "cheap", "high": 9}
        ]
    })");
    // Numbers may arrive as text, so "119" gives 119.0 and "$349" gives 349.0. A range needs a low
    // above zero and a high no lower than it: 20 to 20 stays, 0 to 10 and 20 to 10 go. "Carbon"
    // loses only its label, not its range. Dates must be real and fully padded, so February 30 and
    // 2026-2-3 become empty while their entries stay.
    EXPECT_EQ(clean_worth(raw).dump(),
              R"({"prices":[{"for":"print","low":79.0,"high":119.0},{"for":"","low":189.5,"high":259.0},)"
              R"({"for":"aluminum","low":20.0,"high":20.0}],)"
              R"("why":"Similar devices cost more.",)"
              R"("like":[{"name":"Pro radar","what":"","price":349.0,"url":"https://shop.example.com/radar","seen":"2026-11-14"},)"
              R"({"name":"No price","what":"","price":null,"url":"","seen":""},)"
              R"({"name":"Old date","what":"","price":5.0,"url":"","seen":""},)"
              R"({"name":"Date only","what":"","price":null,"url":"","seen":"2025-12-31"}],)"
              R"("before":[{"title":"Radio rules","body":"","url":"https://rules.example.gov/radio"}]})");
}

TEST(CleanWorth, NullWithoutAUsablePriceRange) {
    // The last input has two ranges, but one starts at 0 and the other runs backwards, so no
    // usable one remains.
    for (const char* raw : {"null", "[1]", R"({"why": "w", "like": [{"name": "x"}], "before": [{"title": "t"}]})",
                            R"({"prices": [{"low": 0, "high": 5}, {"low": 9, "high": 3}]})"})
        EXPECT_TRUE(clean_worth(j(raw)).is_null()) << raw;

    Json many = Json::object();
    // Counting starts at 1 because a low of 0 would be refused; all 14 ranges are valid, so only
    // the limit of twelve can shorten the list.
    for (int i = 1; i <= 14; ++i) {
        many["prices"].push_back({{"low", i}, {"high", i + 1}});
        many["like"].push_back({{"name", "like " + std::to_string(i)}});
    }
    const Json w = clean_worth(many);
    EXPECT_EQ(w["prices"].size(), 12u);
    EXPECT_EQ(w["like"].size(), 12u);
}

}  // namespace
}  // namespace gadgets

/*
 * Checks how normalize_gadget turns loose JSON into a gadget record with a fixed set of keys. Raw
 * JSON text is parsed, normalized and mostly compared as dumped text, so key order and value kinds
 * count as well as the values. The tests go from input with nothing usable, through a full record
 * and single bad fields, to a record that is saved and read again.
 */
#include <gadgets/gadget.hpp>

#include <gtest/gtest.h>

namespace gadgets {
namespace {

using qf::Json;

Json j(const char* text) { return Json::parse(text); }

// The compact dump of an empty record, joined from three literals. It fixes the key order and
// which fields are empty as text, as a list or as null. A field added to the record has to be
// added here and to the key list in the next test.
constexpr const char* k_defaults =
    R"({"v":1,"id":"","name":"New gadget","about":"","time":"","battery":"","created":"","edited":"",)"
    R"("video":null,"want":"","look":null,"material":"print","parts":[],"case":null,"wires":[],"steps":[],)"
    R"("facts":[],"worth":null})";

TEST(NormalizeGadget, AnythingButAnObjectGivesTheDefaultRecord) {
    // An empty object gives the same record as input of the wrong kind, and a list holding "id" is
    // not taken for a key and its value.
    for (const char* raw : {"null", "[]", R"(["id", "x"])", R"("a text")", "12", "{}"})
        EXPECT_EQ(normalize_gadget(j(raw)).dump(), k_defaults) << raw;
}

TEST(NormalizeGadget, KeysComeInTheRecordsOrderAndUnknownOnesGo) {
    // Written backwards, with a page's "cover", an own key and another "v".
    const Json raw = j(R"({
        "worth": {"prices": [{"low": 1, "high": 2}]}, "facts": [{"title": "F"}], "steps": ["S"],
        "wires": [{"from": "A", "to": "B"}], "case": {"pieces": [{"name": "P"}]},
        "parts": [{"name": "A", "id": "p1"}], "material": "aluminum", "look": "radar", "want": "w",
        "video": {"title": "T", "url": "https://www.youtube.com/watch?v=Qm7tRk2Lx9A"},
        "edited": "e", "created": "c", "battery": 5, "time": 2, "about": "a", "name": "n", "id": "g",
        "cover": "app://x/__file/cover.jpg", "mine": true, "v": 2
    })");
    const Json g = normalize_gadget(raw);
    // Collects the keys in stored order, since comparing single fields would not notice a changed
    // order.
    std::vector<std::string> keys;
    for (const auto& [key, value] : g.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"v", "id", "name", "about", "time", "battery", "created", "edited",
                                              "video", "want", "look", "material", "parts", "case", "wires", "steps",
                                              "facts", "worth"}));
    // The version is written as 1 even though the input says 2.
    EXPECT_EQ(g["v"], 1);
    // Numbers in text fields are kept as text: 2 becomes "2".
    EXPECT_EQ(g["time"], "2");
    EXPECT_EQ(g["battery"], "5");
    // The order rule reaches nested objects too: the input has the title first, the record has the
    // url first.
    EXPECT_EQ(g["video"].dump(), R"({"url":"https://www.youtube.com/watch?v=Qm7tRk2Lx9A","title":"T"})");
    EXPECT_EQ(g["material"], "aluminum");
    EXPECT_EQ(g["look"], "radar");
    EXPECT_EQ(g["case"]["pieces"][0]["name"], "P");
    EXPECT_EQ(g["worth"]["prices"][0]["low"], 1.0);
}

// One bad field per row, with the dump expected for that key. The expected side is JSON text, so a
// string carries its own quotes: a name of 0 must come out as the string "0", not the number.
// Looks and materials must match exactly: "Radar" gives null though "radar" is accepted, and "
// carbon" is not trimmed, while an id is.
TEST(NormalizeGadget, FieldFallbacks) {
    struct Case {
        const char* raw;
        const char* key;
        const char* out;
    };
    const Case cases[] = {
        {R"({"name": "   "})", "name", R"("New gadget")"},
        {R"({"name": 0})", "name", R"("0")"},
        {R"({"look": "Radar"})", "look", "null"},
        {R"({"look": "round"})", "look", "null"},
        {R"({"material": "Carbon"})", "material", R"("print")"},
        {R"({"material": 3})", "material", R"("print")"},
        {R"({"material": " carbon"})", "material", R"("print")"},
        {R"({"video": {"url": "not a link", "title": "T"}})", "video", "null"},
        {R"({"video": "https://www.youtube.com/watch?v=Qm7tRk2Lx9A"})", "video", "null"},
        {R"({"parts": {"name": "A"}})", "parts", "[]"},
        {R"({"steps": "Solder."})", "steps", "[]"},
        {R"({"case": {"note": "only a note"}})", "case", "null"},
        {R"({"id": "  g 1  "})", "id", R"("g 1")"},
    };
    for (const auto& c : cases) {
        // Adds the raw input to a failure message, which would otherwise show only the two dumps.
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(normalize_gadget(j(c.raw))[c.key].dump(), c.out);
    }
}

TEST(NormalizeGadget, TheAppsBookkeepingSurvivesASaveAndARead) {
    const Json raw = j(R"({
        "id": "g", "name": "Tracker",
        "parts": [{"id": "p1", "name": "Radar", "state": "ordered", "mine": true},
                  {"id": "p2", "name": "Board", "state": "skip"}],
        "steps": [{"text": "Solder.", "done": true}, {"text": "Close.", "done": false}]
    })");
    const Json once = normalize_gadget(raw);
    // Goes through indented text and back, as a saved file would, then normalizes again. A second
    // pass must change nothing, or a record would drift with repeated saves.
    const Json twice = normalize_gadget(Json::parse(once.dump(2)));
    EXPECT_EQ(twice.dump(), once.dump());
    // Equal dumps alone would also hold if both passes dropped these fields, so they are checked
    // one by one. An unknown "mine" is dropped from the record itself but kept inside a part.
    EXPECT_EQ(twice["parts"][0]["id"], "p1");
    EXPECT_EQ(twice["parts"][0]["state"], "ordered");
    EXPECT_EQ(twice["parts"][0]["mine"], true);
    EXPECT_EQ(twice["parts"][1]["state"], "skip");
    EXPECT_EQ(twice["steps"][0]["done"], true);
    EXPECT_EQ(twice["steps"][1]["done"], false);
}

}  // namespace
}  // namespace gadgets

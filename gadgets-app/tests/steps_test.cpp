/*
 * Tests the cleaning of build steps, wires and facts, together with two helpers that compare
 * cleaned or loosely equal values. The cleaners take whatever JSON an answer or a record holds and
 * give back a list of objects with a fixed set of keys, dropping items that have nothing to show.
 * Results are compared mostly as dumped text, so key order counts. find_fact_source goes the other
 * way, from a cleaned fact back to the raw item behind it.
 */
#include <gadgets/steps.hpp>

#include <gtest/gtest.h>

namespace gadgets {
namespace {

using qf::Json;

Json j(const char* text) { return Json::parse(text); }

TEST(CleanSteps, ItemsTextsAndDoneMarks) {
    // A bare text or number becomes the step's text. A step without text is dropped even if it
    // lists parts, as are null, the empty list and the empty object. Line breaks inside a step's
    // text stay, but a part's name is drawn onto one line. Only the boolean true marks a step as
    // done, not the text "true".
    const Json raw = j(R"([
        "Solder the pins to the board.",
        42,
        {"done": true, "parts": ["Example board", "", null, 7, "  two \n lines "], "text": "  Wire it.\r\n\r\nTest it.  "},
        {"text": " \n\t ", "parts": ["Example board"]},
        {"text": "Close it.", "done": "true"},
        {"parts": ["x"]},
        null, [], {}
    ])");
    EXPECT_EQ(clean_steps(raw, true).dump(),
              R"([{"text":"Solder the pins to the board.","parts":[],"done":false},)"
              R"({"text":"42","parts":[],"done":false},)"
              R"({"text":"Wire it.\n\nTest it.","parts":["Example board","7","two lines"],"done":true},)"
              R"({"text":"Close it.","parts":[],"done":false}])");
    // Without the done flag every step starts not done.
    const Json fresh = clean_steps(raw, false);
    ASSERT_EQ(fresh.size(), 4u);
    EXPECT_EQ(fresh[2]["done"], false);
    EXPECT_EQ(clean_steps(Json("Solder the pins."), true), Json::array());
}

TEST(CleanSteps, LimitsCountKeptItemsOnly) {
    Json names = Json::array();
    for (int i = 0; i < 25; ++i) names.push_back("part " + std::to_string(i));
    const auto step = clean_step(Json{{"text", "t"}, {"parts", names}}, false);
    ASSERT_TRUE(step);
    ASSERT_EQ((*step)["parts"].size(), 20u);
    EXPECT_EQ((*step)["parts"][19], "part 19");

    Json raw = Json::array();
    // If these blank items counted towards the limit of 200, only 50 real steps would come out.
    for (int i = 0; i < 150; ++i) raw.push_back("   ");
    for (int i = 0; i < 250; ++i) raw.push_back("step " + std::to_string(i));
    const Json steps = clean_steps(raw, false);
    ASSERT_EQ(steps.size(), 200u);
    EXPECT_EQ(steps.front()["text"], "step 0");
    EXPECT_EQ(steps.back()["text"], "step 199");
}

TEST(CleanWires, EndsAndDroppedWires) {
    // An end given as plain text is the part's name with no pin. A wire stays if at least one end
    // names a part, so 5V to GND is dropped while a lone pin facing a sensor is kept. The number 5
    // doesn't count as a name here, although a number does count as text in a step.
    const Json raw = j(R"([
        {"from": "Example distance sensor", "to": {"pin": "3V3"}},
        {"from": {"part": "A", "pin": "TX"}, "to": {"part": "B", "pin": "RX"}, "color": " red\t", "note": "cross\r\nover", "x": 1},
        {"from": {"pin": "5V"}, "to": {"pin": "GND"}},
        "A to B",
        {"from": 5, "to": ["B"]},
        {"to": {"part": "B"}, "from": null}
    ])");
    EXPECT_EQ(clean_wires(raw).dump(),
              R"([{"from":{"part":"Example distance sensor","pin":""},"to":{"part":"","pin":"3V3"},"color":"","note":""},)"
              R"({"from":{"part":"A","pin":"TX"},"to":{"part":"B","pin":"RX"},"color":"red","note":"cross\nover"},)"
              R"({"from":{"part":"","pin":""},"to":{"part":"B","pin":""},"color":"","note":""}])");
    EXPECT_EQ(clean_wires(j(R"({"from": "A"})")), Json::array());
}

TEST(CleanFacts, KeepsTitleOrBodyAndOnlyGoodLinks) {
    // A fact needs a title or a body; a link alone isn't enough. A link that is refused, such as
    // one over http or with a space in it, is emptied and the fact stays. A bare host gets https
    // in front and is lower-cased.
    const Json raw = j(R"([
        {"url": "https://example.com/only-a-link"},
        {"title": "Range"},
        {"body": "Thin walls only.", "url": "http://example.com/plain"},
        {"title": "Battery", "body": "9 hours", "url": 5},
        {"title": "Source", "body": "b", "url": "Example.com/a b"},
        {"title": "Linked", "body": "b", "url": " EXAMPLE.com/fact "},
        "a plain text"
    ])");
    EXPECT_EQ(clean_facts(raw).dump(),
              R"([{"title":"Range","body":"","url":""},)"
              R"({"title":"","body":"Thin walls only.","url":""},)"
              R"({"title":"Battery","body":"9 hours","url":""},)"
              R"({"title":"Source","body":"b","url":""},)"
              R"({"title":"Linked","body":"b","url":"https://example.com/fact"}])");

    Json many = Json::array();
    for (int i = 0; i < 120; ++i) many.push_back({{"title", std::to_string(i)}});
    EXPECT_EQ(clean_facts(many).size(), 100u);
}

TEST(FindFactSource, FirstRawItemThatCleansTheSame) {
    const Json raw = j(R"([
        {"title": "Other", "body": "x"},
        {"title": "  Tip ", "body": "Body ", "for": "carbon"},
        {"title": "Tip", "body": "Body", "for": "aluminum"}
    ])");
    const Json facts = clean_facts(raw);
    ASSERT_EQ(facts.size(), 3u);
    // Facts 1 and 2 are equal once cleaned, so both lead to the first matching raw item. That item
    // still has its "for" key, which cleaning drops, and this shows which of the two was found.
    for (int i : {1, 2}) {
        const Json* source = find_fact_source(facts[i], raw);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ((*source)["for"], "carbon");
    }
    // Unlike the spaces trimmed by cleaning, a difference in case is enough to find nothing.
    EXPECT_EQ(find_fact_source(j(R"({"title": "tip", "body": "Body"})"), raw), nullptr);
    EXPECT_EQ(find_fact_source(j(R"({"title": 1, "body": "x"})"), raw), nullptr);
    EXPECT_EQ(find_fact_source(facts[0], j("{}")), nullptr);
}

TEST(SameTextIgnoringCase, FullUnicodeLowerCaseWithoutTrimming) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // A missing key, a value that isn't text and an item that isn't an object all count as empty
    // text, so 100 equals "". Spaces are compared as they stand. ß stays ß when lower-cased, so it
    // never meets the ss of STRASSE.
    const Case cases[] = {
        {R"({"model": "EX-100"})", R"({"model": "ex-100"})", true},
        {R"({"model": " EX-100"})", R"({"model": "EX-100"})", false},
        {R"({})", R"({"model": ""})", true},
        {R"({"model": 100})", R"({"model": ""})", true},
        {R"("EX")", R"({"model": ""})", true},
        {R"({"model": "ÄRGER ΣΟΦΟΣ"})", R"({"model": "ärger σοφος"})", true},  // final sigma
        {R"({"model": "Straße"})", R"({"model": "STRASSE"})", false},         // lower-casing, not folding
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(same_text_ignoring_case(j(c.a), j(c.b), "model"), c.same);
    }
}

}  // namespace
}  // namespace gadgets

/*
 * Checks how raw answer JSON becomes part of a stored gadget. clean_answer reduces whatever came
 * in to a fixed set of keys, and merge_answer then folds that result into a stored record in place
 * and returns how many of the answer's parts were new. The merge tests start from a record that
 * went through normalize_gadget and hand merge_answer only cleaned answers, so cleaning comes
 * before merging. The last two tests send ready-made build text through load_ready_made, whose
 * result has the same keys plus a video and a want. Records are built afresh for each test, so the
 * tests share no changing state.
 */
#include <gadgets/answer.hpp>
#include <gadgets/gadget.hpp>
#include <gadgets/ready_made.hpp>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>

#include <gtest/gtest.h>

namespace gadgets {
namespace {

using qf::Json;

Json j(const char* text) { return Json::parse(text); }

// A missing file is recorded as a failure but does not stop here, because the fatal ASSERT macros
// work only in functions that return void. The parse then runs on empty text.
Json read_fixture(const char* name) {
    std::ifstream in(std::string(QF_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return Json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
}

// Keys come out in the object's own order, so comparing the result with a list checks the order of
// the keys as well as their presence.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// Turns a column of mixed values into text so that one comparison covers the whole list. Strings
// are taken as they are and other values are dumped: null becomes "null" and 24.0 becomes "24.0".
// A real null and the string "null" therefore look the same here.
std::vector<std::string> values_at(const Json& list, const char* key) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item[key].is_string() ? item[key].get<std::string>() : item[key].dump());
    return out;
}

// The order matters: it is the order in which clean_answer must write its keys. The ready-made
// test appends two more keys to a copy of this list.
const std::vector<std::string> k_answer_keys = {"name",  "about", "time",  "battery", "look",  "parts",
                                                "case",  "wires", "steps", "facts",   "worth"};

// A gadget as the store hands it over: the person has ordered, bought and
// added parts, ticked steps off, and never renamed it from the video title.
Json stored_gadget() {
    // The parts cover the ways a merge can go: a-id and b-id are twins by name and model, c-id can
    // be matched only by its link, h-id shares a name but not a model with the answer's part, and
    // d-id and f-id hold nothing worth keeping. Normalizing first lets the later save-and-reload
    // check compare whole dumps, since any difference then comes from the merge.
    return normalize_gadget(j(R"({
        "id": "g-1", "name": "I built a radar that sees people through walls",
        "about": "Stored about.", "time": "", "battery": "9 hours",
        "created": "2026-12-01T10:00:00.000Z", "edited": "2026-12-02T10:00:00.000Z",
        "video": {"url": "https://www.youtube.com/watch?v=Qm7tRk2Lx9A",
                  "title": "I built a radar that sees people through walls"},
        "want": "Power bank inside.", "look": null, "material": "carbon",
        "parts": [
            {"id": "a-id", "name": "ESP32 board", "model": "S3", "state": "ordered"},
            {"id": "b-id", "name": "ESP32 board", "model": "S3", "state": "have"},
            {"id": "c-id", "name": "Radar sensor", "model": "old", "url": "https://sensorcorner.example.com/mt-24", "state": "have"},
            {"id": "d-id", "name": "Old cable", "state": "need"},
            {"id": "e-id", "name": "My sticker", "state": "need", "mine": true},
            {"id": "f-id", "name": "Tripod", "optional": true, "state": "skip"},
            {"id": "g-id", "name": "Soldering iron", "model": "60 W", "state": "have"},
            {"id": "h-id", "name": "Power bank", "model": "10000 mAh", "state": "need"}
        ],
        "steps": [{"text": "Solder the pins.", "done": true}, {"text": "Print the case.", "done": true},
                  {"text": "Close the case.", "done": false}],
        "wires": [{"from": "Old board", "to": "Old sensor"}],
        "facts": [{"title": "Old fact"}],
        "case": null,
        "worth": {"prices": [{"for": "print", "low": 79, "high": 119}], "why": "Stored estimate."}
    })"));
}

TEST(CleanAnswer, FixtureIsCleanedWithoutTheAppsBookkeeping) {
    const CleanedAnswer answer = clean_answer(read_fixture("tracker_answer.json"));
    EXPECT_EQ(keys_of(answer), k_answer_keys);
    EXPECT_EQ(answer["name"], "Pocket radar");
    EXPECT_EQ(answer["about"], "A handheld radar that shows where people move,\nup to 6 meters away.");
    EXPECT_EQ(answer["look"], "radar");

    const Json& parts = answer["parts"];
    // Names keep the answer's own capitals. Ignoring case is a matter for matching, not for
    // cleaning.
    EXPECT_EQ(values_at(parts, "name"), (std::vector<std::string>{"esp32 BOARD", "24 GHz radar module", "Power bank",
                                                                 "Vibration motor", "Soldering iron", "M2.5 screws"}));
    // The soldering iron is "skip" here but ends as "have" in the merge test below, because there
    // the stored part's state wins.
    EXPECT_EQ(values_at(parts, "state"), (std::vector<std::string>{"need", "need", "need", "skip", "skip", "need"}));
    // A price is held as a floating-point number, so a whole 24 dumps as "24.0", and a part
    // without a price has null rather than 0.
    EXPECT_EQ(values_at(parts, "price"), (std::vector<std::string>{"24.9", "11.9", "39.95", "null", "24.0", "0.08"}));
    EXPECT_EQ(values_at(parts, "seen"), (std::vector<std::string>{"2026-11-14", "2026-11-14", "", "", "", ""}));
    EXPECT_EQ(parts[0]["group"], "brain");
    EXPECT_EQ(parts[2]["url"], "https://outdoorpower.example.com/5000");
    EXPECT_EQ(parts[5]["qty"], 8);
    // Part ids belong to the stored gadget, which merge_answer carries over on a match. An id
    // taken from the answer could clash with one of those.
    EXPECT_NE(parts[1]["id"], "ai-id");
    EXPECT_EQ(parts[1]["mine"], false);

    // Ticks are the person's doing, so a cleaned step starts out undone.
    EXPECT_EQ(values_at(answer["steps"], "done"), (std::vector<std::string>{"false", "false", "false", "false"}));
    EXPECT_EQ(answer["case"]["pieces"].size(), 2u);
    EXPECT_EQ(answer["wires"].size(), 2u);
    EXPECT_EQ(answer["facts"].size(), 1u);
    // The merge test relies on this null: it is why the stored estimate is expected to survive
    // there.
    EXPECT_TRUE(answer["worth"].is_null());
}

TEST(CleanAnswer, AnythingButAnObjectGivesAnEmptyAnswer) {
    // Comparing the dump fixes three things at once: the full set of keys is present, they are in
    // order, and each has its own kind of empty value, which is "" for text, [] for lists and null
    // for look, case and worth.
    for (const char* raw : {"[1, 2]", R"("name")", "null", "7"})
        EXPECT_EQ(clean_answer(j(raw)).dump(),
                  R"({"name":"","about":"","time":"","battery":"","look":null,"parts":[],"case":null,)"
                  R"("wires":[],"steps":[],"facts":[],"worth":null})")
            << raw;
    // A look must be the exact word. Neither capitals nor a leading space are forgiven, and a
    // value that is not a string gives null too.
    for (const char* look : {R"("Radar")", R"(" radar")", "true"})
        EXPECT_TRUE(clean_answer(Json{{"look", j(look)}})["look"].is_null()) << look;
}

TEST(MergeAnswer, KeepsWhatThePersonDidAndCountsNewParts) {
    Json stored = stored_gadget();
    // merge_answer changes its first argument, so the untouched fields need a copy to be compared
    // with.
    const Json before = stored;
    const std::size_t added = merge_answer(stored, clean_answer(read_fixture("tracker_answer.json")));

    // Matched: the board by name and model (the first of two twins), the
    // renamed radar by its link, the iron by name and model.
    EXPECT_EQ(added, 3u);
    const Json& parts = stored["parts"];
    // The six parts of the answer come first, in the answer's order, followed by the stored parts
    // it did not match but that must stay: b-id because the person has it and e-id because it is
    // marked as theirs. The cable, the tripod and the larger power bank are dropped, being
    // unmatched, not ordered or had, and not added by the person.
    EXPECT_EQ(values_at(parts, "name"),
              (std::vector<std::string>{"esp32 BOARD", "24 GHz radar module", "Power bank", "Vibration motor",
                                        "Soldering iron", "M2.5 screws", "ESP32 board", "My sticker"}));
    // A matched part takes its state from the store: "ordered" from a-id, then "have" from c-id
    // and g-id. The three new parts keep the state clean_answer gave them.
    EXPECT_EQ(values_at(parts, "state"),
              (std::vector<std::string>{"ordered", "have", "need", "skip", "have", "need", "have", "need"}));
    EXPECT_EQ(parts[0]["id"], "a-id");
    EXPECT_EQ(parts[1]["id"], "c-id");
    EXPECT_EQ(parts[4]["id"], "g-id");
    EXPECT_EQ(parts[6]["id"], "b-id");
    EXPECT_EQ(parts[7]["id"], "e-id");
    EXPECT_EQ(parts[7]["mine"], true);
    EXPECT_EQ(parts[1]["model"], "MT-24");  // the answer's fields win for a matched part
    EXPECT_NE(parts[2]["id"], "h-id");      // same name, other model: no match

    EXPECT_EQ(values_at(stored["steps"], "text"),
              (std::vector<std::string>{"Print the case", "Solder the pins.", "solder the pins.", "Close the case."}));
    // A tick carries over only to a step with the same text. "Print the case." was done, but the
    // answer's step lacks the full stop and so starts undone, and the lower-case "solder the
    // pins." does not inherit the tick of its capitalised neighbour.
    EXPECT_EQ(values_at(stored["steps"], "done"), (std::vector<std::string>{"false", "true", "false", "false"}));

    EXPECT_EQ(stored["name"], "Pocket radar");  // the video title gave way
    EXPECT_EQ(stored["about"], "A handheld radar that shows where people move,\nup to 6 meters away.");
    EXPECT_EQ(stored["time"], "About 3 hours");
    EXPECT_EQ(stored["battery"], "About 8 hours");
    EXPECT_EQ(stored["look"], "radar");
    EXPECT_EQ(stored["case"]["pieces"][1]["name"], "Radar window");
    EXPECT_EQ(stored["worth"], before["worth"]);  // the answer had none
    EXPECT_EQ(values_at(stored["wires"], "color"), (std::vector<std::string>{"red", "yellow"}));
    EXPECT_EQ(values_at(stored["facts"], "title"), (std::vector<std::string>{"Thin walls only"}));
    for (const char* key : {"v", "id", "created", "edited", "video", "want", "material"})
        EXPECT_EQ(stored[key], before[key]) << key;
    // Key order counts as well: a merge must not add, drop or move a key of the record.
    EXPECT_EQ(keys_of(stored), keys_of(before));

    // Saving and reading it back changes nothing more.
    EXPECT_EQ(normalize_gadget(stored).dump(), stored.dump());

    // A name the person typed outlives the answer.
    Json named = stored_gadget();
    // This differs from the video title, which is what marks it as a name to keep.
    named["name"] = "Our hallway radar";
    merge_answer(named, clean_answer(read_fixture("tracker_answer.json")));
    EXPECT_EQ(named["name"], "Our hallway radar");

    // The same answer again: every part is known now.
    EXPECT_EQ(merge_answer(stored, clean_answer(read_fixture("tracker_answer.json"))), 0u);
    // Normalizing must not hand out new ids, so the ids left by two merges have to be acceptable
    // as they stand.
    EXPECT_EQ(values_at(stored["parts"], "id"), values_at(normalize_gadget(stored)["parts"], "id"));
}

TEST(MergeAnswer, OnlyANameTheAppGaveIsReplaced) {
    // Longer than the 120 characters a stored name is cut to in the table below, so name and title
    // differ although one came from the other.
    const std::string long_title(130, 'T');
    struct Case {
        std::string stored_name;
        std::string video_title;
        std::string answer_name;
        std::string result;
    };
    // In the first four rows the stored name is the default or the video title, possibly cut to
    // 120 characters, so the answer's name replaces it. The last three keep theirs: one matches
    // neither, one differs from the default by its small n, and in one the answer has no name to
    // offer.
    const Case cases[] = {
        {"New gadget", "", "Pocket radar", "Pocket radar"},
        {"New gadget", "Some video", "Pocket radar", "Pocket radar"},
        {"Some video", "Some video", "Pocket radar", "Pocket radar"},
        {long_title.substr(0, 120), long_title, "Pocket radar", "Pocket radar"},
        {"My radar", "Some video", "Pocket radar", "My radar"},
        {"new gadget", "", "Pocket radar", "new gadget"},
        {"New gadget", "", "", "New gadget"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored_name + " / " + c.answer_name);
        Json stored = normalize_gadget(Json{{"id", "g"}, {"name", c.stored_name}});
        // The video is added after normalizing, so the long title reaches merge_answer with all
        // 130 characters next to a name of 120. Rows with an empty title leave the video as
        // normalize_gadget made it.
        if (!c.video_title.empty())
            stored["video"] = Json{{"url", "https://www.youtube.com/watch?v=Qm7tRk2Lx9A"}, {"title", c.video_title}};
        merge_answer(stored, clean_answer(Json{{"name", c.answer_name}}));
        EXPECT_EQ(stored["name"], c.result);
    }
}

TEST(MergeAnswer, EmptyValuesNeverEraseButListsAlwaysReplace) {
    Json stored = stored_gadget();
    // The stored gadget has a null case, which would hide an erasure, so it is given a real one
    // first.
    stored["case"] = clean_answer(read_fixture("tracker_answer.json"))["case"];
    const Json before = stored;
    EXPECT_EQ(merge_answer(stored, clean_answer(Json::object())), 0u);
    // Time and look are left out because they are empty in the stored gadget and could not show a
    // loss.
    for (const char* key : {"name", "about", "battery", "case", "worth"}) EXPECT_EQ(stored[key], before[key]) << key;
    EXPECT_EQ(stored["wires"], Json::array());
    EXPECT_EQ(stored["steps"], Json::array());
    EXPECT_EQ(stored["facts"], Json::array());
    // Only what the person ordered, has or added is left.
    EXPECT_EQ(values_at(stored["parts"], "id"),
              (std::vector<std::string>{"a-id", "b-id", "c-id", "e-id", "g-id"}));
}

TEST(MergeAnswer, NameAndModelFirstThenAStoredLink) {
    // Two empty links must not count as the same link. Otherwise B would be paired with A, take
    // over its "have" state, and the count would be 0 instead of 1.
    Json stored = normalize_gadget(j(R"({"id": "g", "parts": [{"id": "x", "name": "A", "url": "", "state": "have"}]})"));
    Json answer = clean_answer(j(R"({"parts": [{"name": "B"}]})"));
    EXPECT_FALSE(same_url(stored["parts"][0], answer["parts"][0]));
    EXPECT_EQ(merge_answer(stored, answer), 1u);
    EXPECT_EQ(values_at(stored["parts"], "name"), (std::vector<std::string>{"B", "A"}));

    // Name and model come first: the link only pairs up what they left over.
    Json twins = normalize_gadget(j(R"({"id": "g", "parts": [
        {"id": "p1", "name": "Radar", "model": "A", "url": "https://a.example.com/r", "state": "need"},
        {"id": "p2", "name": "Radar", "model": "B", "state": "have"}]})"));
    // The first part carries p1's link but p2's name and model, and it must take p2. That leaves
    // p1 for "Radar v2", which only the link can match. Matching by link first would give p1 to
    // the first part, leave "Radar v2" unmatched and return 1.
    EXPECT_EQ(merge_answer(twins, clean_answer(j(R"({"parts": [
        {"name": "Radar", "model": "B", "url": "https://a.example.com/r"}, {"name": "Radar v2", "url": "https://a.example.com/r"}]})"))),
              0u);
    EXPECT_EQ(values_at(twins["parts"], "id"), (std::vector<std::string>{"p2", "p1"}));

    // Links are compared with case, unlike names, because the path of a web address can be
    // case-sensitive.
    EXPECT_FALSE(same_url(j(R"({"url": "https://a.example.com/X"})"), j(R"({"url": "https://a.example.com/x"})")));
    EXPECT_TRUE(same_url(j(R"({"url": "https://a.example.com/x"})"), j(R"({"url": "https://a.example.com/x"})")));
    // A missing model equals an empty one, but as the next check shows, it does not act as a
    // wildcard for a model that is given.
    EXPECT_TRUE(same_name_and_model(j(R"({"name": "Board"})"), j(R"({"name": "BOARD", "model": ""})")));
    EXPECT_FALSE(same_name_and_model(j(R"({"name": "Board", "model": "S3"})"), j(R"({"name": "Board"})")));
}

// A note the person wrote on a part survives an answer that lists the part
// again without one; a note the answer gives takes its place.
TEST(MergeAnswer, ThePersonsNoteOnAPartSurvivesAnAnswerWithoutOne) {
    Json stored = normalize_gadget(j(R"({"id": "g", "parts": [
        {"id": "p1", "name": "Radar", "note": "Mine came with bent pins.", "state": "need"},
        {"id": "p2", "name": "Board", "note": "Use the blue one.", "state": "need"},
        {"id": "p3", "name": "Cable", "state": "need"}]})"));
    EXPECT_EQ(merge_answer(stored, clean_answer(j(R"({"parts": [
        {"name": "Radar"}, {"name": "Board", "note": "Any ESP32 board works."}, {"name": "Cable", "note": ""}]})"))),
              0u);
    // The last value shows that a part with no note on either side ends up with an empty string; a
    // null would appear as "null" in this list.
    EXPECT_EQ(values_at(stored["parts"], "note"),
              (std::vector<std::string>{"Mine came with bent pins.", "Any ESP32 board works.", ""}));
}

TEST(LoadReadyMade, DamagedTextFailsWithTheReadersWords) {
    // The text breaks off after the colon, so it cannot be parsed at all. That is the case that
    // returns an error.
    const auto damaged = load_ready_made("{\"name\": ");
    ASSERT_FALSE(damaged);
    EXPECT_TRUE(damaged.error().starts_with("That ready-made build is damaged. ")) << damaged.error();
    // Being longer than the fixed sentence proves that the parser's own message follows it.
    EXPECT_GT(damaged.error().size(), std::string("That ready-made build is damaged. ").size());

    const auto not_an_object = load_ready_made("[1]");
    // Valid JSON of the wrong kind is not an error: it gives an empty build with the full set of
    // keys, just as clean_answer does for anything but an object.
    ASSERT_TRUE(not_an_object);
    std::vector<std::string> keys = k_answer_keys;
    keys.push_back("video");
    keys.push_back("want");
    EXPECT_EQ(keys_of(*not_an_object), keys);
    EXPECT_TRUE((*not_an_object)["video"].is_null());
    EXPECT_EQ((*not_an_object)["want"], "");
}

TEST(ReadyMade, MotionTrackerIsACompleteBuild) {
    const auto builds = ready_made_builds();
    // Fatal on failure, since builds[0] below needs an entry.
    ASSERT_EQ(builds.size(), 1u);
    EXPECT_EQ(builds[0].key, "motion-tracker");
    const auto build = load_ready_made(builds[0].text);
    ASSERT_TRUE(build) << build.error();
    const Json& b = *build;
    EXPECT_EQ(b["name"], "Motion tracker");
    EXPECT_EQ(b["look"], "radar");
    EXPECT_FALSE(b["want"].get<std::string>().empty());
    ASSERT_TRUE(b["video"].is_object());
    EXPECT_TRUE(std::regex_match(b["video"]["url"].get<std::string>(),
                                 std::regex(R"(https://www\.youtube\.com/watch\?v=[A-Za-z0-9_-]{11})")));

    // Nothing of the build is lost to the cleaners.
    const Json raw = Json::parse(builds[0].text);
    ASSERT_EQ(b["parts"].size(), 26u);
    EXPECT_EQ(b["parts"].size(), raw["parts"].size());
    EXPECT_EQ(b["case"]["pieces"].size(), raw["case"]["pieces"].size());
    EXPECT_EQ(b["case"]["shops"].size(), raw["case"]["shops"].size());
    EXPECT_EQ(b["case"]["tips"].size(), raw["case"]["tips"].size());
    // A printer whose bed cannot be used is cleaned to null, so this also vouches for the bed
    // sizes in the build.
    EXPECT_FALSE(b["case"]["printer"].is_null());
    EXPECT_EQ(b["wires"].size(), raw["wires"].size());
    EXPECT_EQ(b["steps"].size(), raw["steps"].size());
    EXPECT_EQ(b["facts"].size(), raw["facts"].size());
    EXPECT_EQ(b["worth"]["prices"].size(), 3u);
    std::map<std::string, int> groups;
    int priced = 0, placed = 0;
    bool power_bank = false;
    for (const auto& p : b["parts"]) {
        ++groups[p["group"].get<std::string>()];
        // Counts a part only if it has both a price and the date it was seen; the true or false
        // result adds 1 or 0.
        priced += !p["price"].is_null() && !p["seen"].get<std::string>().empty();
        placed += !p["place"].is_null();
        power_bank |= p["model"] == "Nitecore NB Air, 5000 mAh";
    }
    // The counts add up to 26, so no part falls outside these five groups.
    EXPECT_EQ(groups, (std::map<std::string, int>{{"brain", 1}, {"hardware", 12}, {"power", 3}, {"sensor", 2}, {"tools", 8}}));
    EXPECT_EQ(priced, 26);
    EXPECT_GT(placed, 0);
    EXPECT_TRUE(power_bank);
}

}  // namespace
}  // namespace gadgets

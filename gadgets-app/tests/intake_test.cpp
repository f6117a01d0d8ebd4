/*
 * Checks how find_answer picks a gadget answer out of pasted text, or says why it cannot. The main
 * test runs a table of pasted texts, each expecting either the name in the answer found or one
 * exact sentence for the person. Two more tests pin the limits on the size of the text and on the
 * number of failed reads, each with one input just inside the limit and one just past it.
 */
#include <gadgets/intake.hpp>

#include <gtest/gtest.h>

#include <gadgets/prompt.hpp>

namespace {

using qf::Json;

// These sentences are compared word for word, so a change of wording has to be made here too.
const std::string k_cut = "The answer is cut off or has a mistake in it. Ask the AI to send the whole JSON again.";
const std::string k_no_parts = "The answer has no parts in it. Ask the AI to list the parts.";
const std::string k_prompt = "That is the prompt, not the answer. Give it to your AI, then paste what it answers.";
const std::string k_no_list = "There is no parts list in that text. Copy the AI's whole answer and paste it again.";

// With 0 parts the "parts" list is still there but empty, which is a different case from a text
// with no list. The indented dump spreads over several lines, as a pasted answer often does.
std::string answer_with(std::string name, int parts) {
    Json a = {{"name", name}, {"parts", Json::array()}};
    for (int i = 0; i < parts; ++i) a["parts"].push_back({{"name", name + " part " + std::to_string(i)}});
    return a.dump(2);
}

struct Case {
    const char* what;
    std::string text;
    std::string want;  // the answer's name, or the sentence
    bool found;
};

TEST(Intake, FindsTheAnswerOrTellsWhy) {
    const std::string example(gadgets::k_answer_example);
    // The last complete answer with parts wins, even when an empty one follows. When none is
    // found, the sentence depends on what was seen: a broken object naming "parts" outranks a
    // complete answer without parts. The cut at 60 characters falls inside the first part's name,
    // after "Cut par". The lone surrogate is replaced by U+FFFD, whose UTF-8 bytes are EF BF BD,
    // and the answer is kept.
    const std::vector<Case> cases = {
        {"only white space", " \n\t\u00a0\u2003", "Paste the AI's answer first.", false},
        {"prose around a fenced answer",
         "Here you go!\n```json\n" + answer_with("Lamp", 2) + "\n```\nEnjoy {your build}.", "Lamp", true},
        {"the later of two answers", answer_with("One", 1) + "\n" + answer_with("Two", 1), "Two", true},
        {"a later answer without parts loses", answer_with("One", 1) + "\n" + answer_with("Two", 0), "One", true},
        {"wrapped in an outer object", "{\"answer\": " + answer_with("Inner", 1) + ", \"x\": 1}", "Inner", true},
        {"a brace then white space then a key", "{\n   \"name\": \"Spaced\", \"parts\": [{\"name\": \"p\"}]}", "Spaced",
         true},
        {"the prompt itself", "Give this to the AI:\n" + example, k_prompt, false},
        {"the prompt then an answer", example + "\nAI: " + answer_with("Real", 1), "Real", true},
        {"cut off inside the parts", answer_with("Cut", 3).substr(0, 60), k_cut, false},
        {"no brace at all", "I can't help with that.", k_no_list, false},
        {"objects without a parts list", "{\"a\": 1} {} {1} {\"b\": {\"c\": 2}}", k_no_list, false},
        {"a complete answer with no parts", answer_with("Empty", 0), k_no_parts, false},
        {"no parts, and a broken one after", answer_with("Empty", 0) + "{\"parts\": [", k_cut, false},
        {"a lone surrogate escape in a text", "{\"name\": \"bad \\ud800 text\", \"parts\": [{\"name\": \"p\"}]}",
         "bad \xEF\xBF\xBD text", true},
        {"parts that clean to nothing", "{\"name\": \"N\", \"parts\": [{\"name\": \"\"}, 5]}", k_no_parts, false},
    };
    for (const auto& c : cases) {
        auto got = gadgets::find_answer(c.text);
        if (c.found) {
            // Stops the whole table at a wrong outcome, because reading the answer or the error
            // that is not there would be undefined.
            ASSERT_TRUE(got) << c.what << ": " << got.error();
            EXPECT_EQ((*got)["name"], c.want) << c.what;
        } else {
            ASSERT_FALSE(got) << c.what;
            EXPECT_EQ(got.error(), c.want) << c.what;
        }
    }
}

TEST(Intake, SizeLimitCountsBytesAsPasted) {
    std::string at_limit = answer_with("Big", 1);
    // Pads with spaces to exactly the limit. The answer has to be shorter than the limit, or the
    // unsigned subtraction would wrap round.
    at_limit += std::string(gadgets::k_max_pasted_bytes - at_limit.size(), ' ');
    EXPECT_TRUE(gadgets::find_answer(at_limit));
    // One more space is enough to be refused, so the size is taken before any white space is
    // trimmed.
    EXPECT_EQ(gadgets::find_answer(at_limit + " ").error(), "That text is too long. Paste only the AI's answer.");
}

// A text full of broken objects stops after a bounded number of failed
// reads, so an answer behind them is not reached.
TEST(Intake, FailedReadsAreBounded) {
    std::string broken;
    // The "]" where a value is due breaks each object, so each costs one failed read.
    for (int i = 0; i < 300; ++i) broken += "{\"x\": ] ";
    // The answer behind them still holds "parts", so the person hears it is cut off.
    EXPECT_EQ(gadgets::find_answer(broken + answer_with("Late", 1)).error(), k_cut);
    // With 299 failures one read is left and the answer is found; the 300 above use them all up.
    std::string fewer;
    for (int i = 0; i < 299; ++i) fewer += "{\"x\": ] ";
    EXPECT_TRUE(gadgets::find_answer(fewer + answer_with("Late", 1)));
}

}  // namespace

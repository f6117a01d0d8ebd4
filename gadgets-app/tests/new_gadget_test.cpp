/*
 * Tests the making of a gadget from a form, first piece by piece and then as one call against a
 * real store in a temporary folder. The pieces are the request to a video site's oEmbed service,
 * the request for the thumbnail that the service names, and the JPEG check. For the whole call the
 * web is replaced by a fetcher that answers from a table and records what it was asked. A test
 * therefore scripts its answers first, calls, and then checks the returned JSON, the files on disk
 * and the recorded requests.
 */
#include <gadgets/new_gadget.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qf/events.hpp>
#include <qf/log.hpp>

#include "temp_dir.hpp"

namespace {

using gadgets::FetchRequest;
using gadgets::VideoSite;
using qf::Json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Only the leading bytes have to be right: the rest is plain text, and a gadget still takes this
// as its cover.
const std::string k_jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "rest of a picture";
// Opens with the eight-byte PNG signature, so it stands for a real picture type that the JPEG
// check must still turn down.
const std::string k_png = std::string("\x89PNG\r\n\x1A\n", 8) + "rest of a picture";
const std::string k_youtube = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";
// Also the key under which the tests file the scripted answer. The fetcher looks links up by exact
// text, so a change in the escaping or in the order of the query would turn the scripted lookups
// into 404 failures.
const std::string k_youtube_oembed =
    "https://www.youtube.com/oembed?format=json&url=https%3A%2F%2Fwww.youtube.com%2Fwatch%3Fv%3DdQw4w9WgXcQ";

TEST(OembedRequest, AsksEachSitesServiceForTheCanonicalLink) {
    auto yt = gadgets::oembed_request({k_youtube, VideoSite::youtube});
    ASSERT_TRUE(yt);
    EXPECT_EQ(yt->link, k_youtube_oembed);
    EXPECT_EQ(yt->limit, 200000u);
    EXPECT_EQ(yt->redirects, 3);
    // Vectors compare in order, so moving a host within the list fails here just as adding one
    // does.
    EXPECT_EQ(yt->redirect_hosts, (std::vector<std::string>{"youtube.com", "m.youtube.com", "www.youtube.com",
                                                            "music.youtube.com", "youtu.be"}));

    auto tt = gadgets::oembed_request({"https://www.tiktok.com/@maker/video/7234567890", VideoSite::tiktok});
    ASSERT_TRUE(tt);
    // The @ of the path is escaped as well, to %40, together with the colon and the slashes.
    EXPECT_EQ(tt->link, "https://www.tiktok.com/oembed?url=https%3A%2F%2Fwww.tiktok.com%2F%40maker%2Fvideo%2F7234567890");
    EXPECT_EQ(tt->redirects, 3);
    EXPECT_EQ(tt->redirect_hosts, (std::vector<std::string>{"www.tiktok.com", "m.tiktok.com", "tiktok.com",
                                                            "vm.tiktok.com", "vt.tiktok.com"}));

    EXPECT_FALSE(gadgets::oembed_request({"https://vimeo.com/1", VideoSite::other}));
}

TEST(ThumbnailRequest, OnlyTheSitesOwnPictureHostsOverHttps) {
    struct Case {
        // Json and not a string, because the value is taken from a site's answer and may be a
        // number or null.
        Json in;
        const char* want;  // the link fetched, nullptr when not fetched
    };
    // Outer spaces are cut and the host is lower-cased before it is judged. For YouTube pictures
    // i.ytimg.com passes, while ytimg.com and img.ytimg.com don't. For TikTok a name in front of
    // the domain is needed: tiktokcdn.com alone is refused, and eviltiktokcdn.com shows that the
    // dot before the domain counts, not just the ending.
    const Case cases[] = {
        {"https://i.ytimg.com/vi/dQw4w9WgXcQ/hqdefault.jpg", "https://i.ytimg.com/vi/dQw4w9WgXcQ/hqdefault.jpg"},
        {"  https://I.YTIMG.com/vi/x.jpg ", "https://i.ytimg.com/vi/x.jpg"},
        {"https://p16-sign.tiktokcdn.com/obj/x.jpeg?sig=1", "https://p16-sign.tiktokcdn.com/obj/x.jpeg?sig=1"},
        {"https://p19.tiktokcdn-us.com/x.jpeg", "https://p19.tiktokcdn-us.com/x.jpeg"},
        // The https port is the link's own: it names no other.
        {"https://i.ytimg.com:443/x.jpg", "https://i.ytimg.com/x.jpg"},
        {"https://i.ytimg.com:8443/x.jpg", nullptr},
        {"http://i.ytimg.com/x.jpg", nullptr},
        {"https://172.217.0.1/x.jpg", nullptr},
        {"https://[2a00:1450::1]/x.jpg", nullptr},
        {"https://ytimg.com/x.jpg", nullptr},
        {"https://img.ytimg.com/x.jpg", nullptr},
        {"https://tiktokcdn.com/x.jpeg", nullptr},
        {"https://eviltiktokcdn.com/x.jpeg", nullptr},
        {"https://p16.tiktokcdn.com.example.net/x.jpeg", nullptr},
        {"https://user:pw@i.ytimg.com/x.jpg", nullptr},
        {"ftp://i.ytimg.com/x.jpg", nullptr},
        {"", nullptr},
        {42, nullptr},
        {nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto got = gadgets::thumbnail_request(c.in);
        if (!c.want) {
            EXPECT_FALSE(got) << c.in.dump();
            // A refused link has no request to look into, so the checks below must not run for it.
            continue;
        }
        ASSERT_TRUE(got) << c.in.dump();
        EXPECT_EQ(got->link, c.want);
        EXPECT_EQ(got->limit, 4000000u);
        // Unlike the oEmbed request with its three redirects, a picture request allows none, so it
        // can't be led from the checked host to another one.
        EXPECT_EQ(got->redirects, 0);
    }
}

TEST(IsJpeg, LooksAtTheFirstThreeBytes) {
    EXPECT_TRUE(gadgets::is_jpeg(k_jpeg));
    // Three bytes are enough, with nothing after them. The two-byte case below must be answered
    // without reading a third.
    EXPECT_TRUE(gadgets::is_jpeg(std::string("\xFF\xD8\xFF", 3)));
    EXPECT_FALSE(gadgets::is_jpeg(std::string("\xFF\xD8", 2)));
    EXPECT_FALSE(gadgets::is_jpeg(k_png));
    EXPECT_FALSE(gadgets::is_jpeg(""));
    // Differs from the accepted start in the second byte alone, so a check of only the first and
    // third would pass it wrongly.
    EXPECT_FALSE(gadgets::is_jpeg(std::string("\xFF\xD9\xFF", 3)));
}

// Answers from a table by link and writes down what was asked.
class ScriptedFetcher final : public gadgets::WebFetcher {
public:
    // Keyed by the full link. A test scripts a failing site by leaving its link out.
    std::map<std::string, qf::Result<std::string>> answers;
    // Grows in step with deadlines, so the same index in both belongs to the same request.
    std::vector<FetchRequest> asked;
    std::vector<gadgets::Deadline> deadlines;

    qf::Result<std::string> fetch_bytes(const FetchRequest& request, gadgets::Deadline deadline) override {
        // Noted before the lookup, so a request that ends in the 404 is counted too.
        asked.push_back(request);
        deadlines.push_back(deadline);
        auto it = answers.find(request.link);
        return it == answers.end() ? qf::fail("the site answered 404") : it->second;
    }
};

// GoogleTest builds a new fixture object for each test, so no gadget, answer or recorded request
// carries over from one test to the next.
class NewGadget : public ::testing::Test {
protected:
    NewGadget() : m_store(m_dir / "Gadgets", std::make_shared<qf::AppNotes>()) {}

    qf::Result<Json> make(const Json& form) { return gadgets::new_gadget(m_store, m_fetcher, form); }

    // Answers for the link of k_youtube only. A form with another video would still get the 404.
    void oembed_answers(const Json& answer) { m_fetcher.answers[k_youtube_oembed] = answer.dump(); }

    std::vector<std::string> links_asked() const {
        std::vector<std::string> out;
        for (const auto& r : m_fetcher.asked) out.push_back(r.link);
        return out;
    }

    // Finds the gadget's folder through the store's own list and reads cover.jpg from disk, so it
    // proves that the picture was written and not just named in the record. The fallback text
    // equals no picture used here, so a missing gadget fails the comparison.
    std::string cover_bytes(const Json& gadget) {
        auto listed = m_store.list_gadgets();
        for (const auto& g : listed)
            if (g.record["id"] == gadget["id"]) return qf::test::read_text(g.folder / "cover.jpg");
        return "(no such gadget)";
    }

    // Has to stay above m_store: members are built in the order they are declared, and the store's
    // path is made from this folder. They are destroyed in reverse, so the store goes before the
    // folder object does.
    qf::test::TempDir m_dir{"qf-new-gadget"};
    gadgets::GadgetStore m_store;
    ScriptedFetcher m_fetcher;
};

TEST_F(NewGadget, AVideoWithTitleAndPictureNamesTheGadgetAndGivesItACover) {
    // The title has a tab inside and spaces around it, and should come out as "Desk fan build".
    // The author_name must not reach the stored video, which is compared below as a whole object.
    oembed_answers({{"title", "  Desk\tfan build "}, {"thumbnail_url", "https://i.ytimg.com/vi/x/hq.jpg"},
                    {"author_name", "someone"}});
    m_fetcher.answers["https://i.ytimg.com/vi/x/hq.jpg"] = k_jpeg;
    // With the second now() below this brackets the call. The deadline must lie eight seconds
    // after some moment between the two, which holds on a slow machine as well.
    const auto before = Clock::now();
    // The short share link must turn into k_youtube, with si dropped. Otherwise the scripted
    // oEmbed answer would not be found and the title would be missing.
    auto got = make({{"video", "https://youtu.be/dQw4w9WgXcQ?si=share"}, {"want", "smaller and quieter"}});
    ASSERT_TRUE(got) << got.error();
    EXPECT_FALSE(got->contains("note"));
    EXPECT_EQ(got->begin().key(), "gadget");
    const Json& g = (*got)["gadget"];
    EXPECT_EQ(g["name"], "Desk fan build");
    EXPECT_EQ(g["video"], (Json{{"url", k_youtube}, {"title", "Desk fan build"}}));
    EXPECT_EQ(g["want"], "smaller and quieter");
    EXPECT_TRUE(g["cover"].is_string());
    EXPECT_EQ(cover_bytes(g), k_jpeg);

    // Both requests share one deadline, taken as the first starts.
    EXPECT_EQ(links_asked(), (std::vector<std::string>{k_youtube_oembed, "https://i.ytimg.com/vi/x/hq.jpg"}));
    // Stops the test here if a request is missing, because the next lines index both entries.
    ASSERT_EQ(m_fetcher.deadlines.size(), 2u);
    EXPECT_EQ(m_fetcher.deadlines[0], m_fetcher.deadlines[1]);
    EXPECT_GE(m_fetcher.deadlines[0], before + 8s);
    EXPECT_LE(m_fetcher.deadlines[0], Clock::now() + 8s);
}

TEST_F(NewGadget, ATypedNameWinsAndTheTitleStaysWithTheVideo) {
    oembed_answers({{"title", "Video title"}});
    // The typed name is tidied like a title: the line break becomes a single space and the ends
    // are cut.
    auto got = make({{"video", k_youtube}, {"name", "  My\nfan  "}});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["gadget"]["name"], "My fan");
    EXPECT_EQ((*got)["gadget"]["video"]["title"], "Video title");
    EXPECT_FALSE(got->contains("note"));
    EXPECT_TRUE((*got)["gadget"]["cover"].is_null());
}

// In all of these rows the gadget is still made and keeps its link. The note depends on the title
// alone: a picture that fails while the title is there goes unmentioned.
TEST_F(NewGadget, WhatTheLookupsLackShowsOnlyAsANote) {
    struct Case {
        const char* what;
        std::optional<std::string> oembed;  // nothing: the site fails
        std::optional<std::string> picture;
        bool titled;
        bool cover;
        // Tells two kinds of missing cover apart. It is 2 when the picture link was accepted and
        // asked for, even if the bytes were then turned down, and 1 when no picture link was named
        // or the link itself was refused.
        std::size_t requests;
    };
    const std::string titled_with_picture =
        Json{{"title", "A"}, {"thumbnail_url", "https://i.ytimg.com/p.jpg"}}.dump();
    // The "no title" row still gets its cover, so the picture doesn't hang on the title. In "title
    // only spaces" the no-break space U+00A0 counts as a space too.
    const Case cases[] = {
        {"site fails", std::nullopt, std::nullopt, false, false, 1},
        {"not JSON", std::string("<html>"), std::nullopt, false, false, 1},
        {"JSON but no object", std::string("[\"A\"]"), std::nullopt, false, false, 1},
        {"no title", Json{{"thumbnail_url", "https://i.ytimg.com/p.jpg"}}.dump(), k_jpeg, false, true, 2},
        {"title not a text", Json{{"title", 5}}.dump(), std::nullopt, false, false, 1},
        {"title only spaces", Json{{"title", " \u00A0\t"}}.dump(), std::nullopt, false, false, 1},
        {"picture is a PNG", titled_with_picture, k_png, true, false, 2},
        {"picture fails", titled_with_picture, std::nullopt, true, false, 2},
        {"picture too short", titled_with_picture, std::string("\xFF\xD8", 2), true, false, 2},
        {"picture on a port", Json{{"title", "A"}, {"thumbnail_url", "https://i.ytimg.com:8080/p.jpg"}}.dump(),
         k_jpeg, true, false, 1},
        {"picture over http", Json{{"title", "A"}, {"thumbnail_url", "http://i.ytimg.com/p.jpg"}}.dump(), k_jpeg,
         true, false, 1},
        {"picture on an address", Json{{"title", "A"}, {"thumbnail_url", "https://1.2.3.4/p.jpg"}}.dump(), k_jpeg,
         true, false, 1},
    };
    for (const auto& c : cases) {
        // Clears both the answers and the recorded requests of the row before, without which the
        // request count would add up. The store is not reset, so the gadgets of earlier rows stay
        // in it.
        m_fetcher = ScriptedFetcher();
        if (c.oembed) m_fetcher.answers[k_youtube_oembed] = *c.oembed;
        if (c.picture) m_fetcher.answers["https://i.ytimg.com/p.jpg"] = *c.picture;
        auto got = make({{"video", k_youtube}});
        ASSERT_TRUE(got) << c.what << ": " << got.error();
        const Json& g = (*got)["gadget"];
        EXPECT_EQ(g["video"]["url"], k_youtube) << c.what;
        EXPECT_EQ(g["video"]["title"], c.titled ? "A" : "") << c.what;
        EXPECT_EQ(g["name"], c.titled ? "A" : "New gadget") << c.what;
        if (c.titled) EXPECT_FALSE(got->contains("note")) << c.what;
        else EXPECT_EQ((*got)["note"], gadgets::k_note_no_title) << c.what;
        EXPECT_EQ(g["cover"].is_string(), c.cover) << c.what;
        EXPECT_EQ(m_fetcher.asked.size(), c.requests) << c.what;
    }
}

TEST_F(NewGadget, NoLookupWithoutAYouTubeOrTikTokLink) {
    auto none = make({{"video", "   "}, {"name", "Plain"}});
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE((*none)["gadget"]["video"].is_null());
    EXPECT_FALSE(none->contains("note"));

    // The tracking part of the query is dropped even for a site that has no lookup.
    auto other = make({{"video", "https://vimeo.com/123?utm_source=x"}});
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ((*other)["gadget"]["video"], (Json{{"url", "https://vimeo.com/123"}, {"title", ""}}));
    EXPECT_EQ((*other)["note"], gadgets::k_note_other_site);
    const std::vector<std::string> keys = {other->begin().key(), std::next(other->begin()).key()};
    EXPECT_EQ(keys, (std::vector<std::string>{"gadget", "note"}));

    auto refused = make({{"video", "not a link"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), gadgets::k_not_a_video_link);
    EXPECT_TRUE(m_fetcher.asked.empty());
    // Two for the two calls that succeeded: the refused link left no gadget behind.
    EXPECT_EQ(m_store.list_gadgets().size(), 2u);
}

TEST_F(NewGadget, ReadsOnlyTheFormsOwnKeys) {
    // A form that isn't an object counts as an empty one, even if it is or holds a good video
    // link. Inside an object, a number for video or name counts as not given.
    const Json forms[] = {nullptr, "https://youtu.be/dQw4w9WgXcQ", Json::array({k_youtube}),
                          {{"video", 5}, {"name", 7}}};
    for (const Json& form : forms) {
        auto got = make(form);
        ASSERT_TRUE(got) << form.dump() << ": " << got.error();
        EXPECT_TRUE((*got)["gadget"]["video"].is_null()) << form.dump();
        EXPECT_EQ((*got)["gadget"]["name"], "New gadget") << form.dump();
    }
    EXPECT_TRUE(m_fetcher.asked.empty());
}

TEST(NewGadgetSelfTest, GivesTheNoTitleNote) {
    qf::test::TempDir dir("qf-new-gadget");
    gadgets::GadgetStore store(dir / "Gadgets", std::make_shared<qf::AppNotes>());
    gadgets::SelfTestFetcher offline;
    // This short link is stored as it was typed. Its lookup does reach the fetcher, which refuses
    // to go online, so the outcome is the same as for a failing site.
    auto got = gadgets::new_gadget(store, offline, {{"video", "https://vm.tiktok.com/ZMabc123/"}});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["note"], gadgets::k_note_no_title);
    EXPECT_EQ((*got)["gadget"]["video"]["url"], "https://vm.tiktok.com/ZMabc123/");
    // The exact reason goes to the log while the caller gets the general note. This has to be the
    // last line logged by the call.
    EXPECT_EQ(qf::recent_log_lines().back(), "[video] the self-test doesn't go online");
}

TEST(NewGadgetStore, ItsFailureIsTheCallsSentence) {
    qf::test::TempDir dir("qf-new-gadget");
    // A plain file at the store's path keeps a folder from being made there, which forces the
    // store to fail.
    qf::test::write_text(dir / "Gadgets", "a file where the folder should be");
    gadgets::GadgetStore store(dir / "Gadgets", std::make_shared<qf::AppNotes>());
    gadgets::SelfTestFetcher offline;
    auto got = gadgets::new_gadget(store, offline, {{"name", "X"}});
    ASSERT_FALSE(got);
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the error begins with the sentence. What follows it is left open and is printed on failure.
    EXPECT_EQ(got.error().rfind("The gadget couldn't be made.", 0), 0u) << got.error();
}

}  // namespace
